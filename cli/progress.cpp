#include "cli/progress.h"

#include "base/console.h"

#include <algorithm>

namespace orva::cli {

namespace {

constexpr int kWidth = 40;

QByteArray bar(int percent) {
  const int filled = percent * kWidth / 100;
  return QByteArray(filled, '#') + QByteArray(kWidth - filled, '.');
}

int percentOf(int offset, int maximum) {
  return maximum <= 0 ? 100 : static_cast<int>(std::min<long long>(offset, maximum) * 100 / maximum);
}

}  // namespace

ProgressBar::ProgressBar(Io& io, int totalBytes) : io_(io), enabled_(io.errIsTerminal()), total_(totalBytes) {}

ProgressBar::~ProgressBar() {
  if (enabled_ && shown_ >= 0) io_.err(QStringLiteral("\n"));
}

void ProgressBar::started(int maximum) {
  maximum_ = maximum;
  draw(0);
}

void ProgressBar::progress(int offset) {
  const int percent = percentOf(offset, maximum_);
  if (percent != shown_) draw(percent);
}

void ProgressBar::finish() { draw(100); }

void ProgressBar::waiting() {
  draw(100);
  if (!enabled_) return;
  io_.err(QStringLiteral("  waiting for the horn to come back"));
}

void ProgressBar::draw(int percent) {
  shown_ = percent;
  if (!enabled_) return;
  io_.err(QStringLiteral("\r[%1] %2% of %3 bytes\x1b[K")
              .arg(QString::fromLatin1(bar(percent)))
              .arg(percent, 3)
              .arg(total_));
}

// ---- one line per horn ----

class ProgressBoard::Line : public UpdateObserver {
 public:
  Line(ProgressBoard& board, int index) : board_(board), index_(index) {}
  void started(int maximum) override {
    maximum_ = maximum;
    show(0);
  }
  void progress(int offset) override {
    if (const int percent = percentOf(offset, maximum_); percent != shown_) show(percent);
  }
  void waiting() override {
    board_.draw(index_, QStringLiteral("[%1] 100%  waiting for the horn to come back").arg(QString::fromLatin1(bar(100))));
  }

 private:
  void show(int percent) {
    shown_ = percent;
    board_.draw(index_, QStringLiteral("[%1] %2% of %3 bytes")
                            .arg(QString::fromLatin1(bar(percent)))
                            .arg(percent, 3)
                            .arg(board_.total_));
  }
  ProgressBoard& board_;
  int index_;
  int maximum_ = 0;
  int shown_ = -1;
};

ProgressBoard::ProgressBoard(Io& io, const QStringList& labels, int totalBytes, int enabled)
    : io_(io), enabled_(enabled < 0 ? io.errIsTerminal() : enabled != 0), total_(totalBytes), labels_(labels) {
  for (int i = 0; i < labels.size(); ++i) lines_.push_back(std::make_unique<Line>(*this, i));
  if (!enabled_) return;
  // The lines to draw in: the cursor stays below them.
  QString lines;
  for (const QString& label : labels_) lines += terminalText(label) + QLatin1Char('\n');
  io_.err(lines);
}

ProgressBoard::~ProgressBoard() = default;

UpdateObserver* ProgressBoard::line(int i) { return lines_.at(static_cast<std::size_t>(i)).get(); }

void ProgressBoard::settle(int i, const QString& state) { draw(i, state); }

void ProgressBoard::draw(int i, const QString& state) {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  const int up = static_cast<int>(labels_.size()) - i;
  io_.err(QStringLiteral("\x1b[%1A\r%2\x1b[K\x1b[%1B\r").arg(up).arg(terminalText(labels_[i] + QStringLiteral("  ") + state)));
}

}  // namespace orva::cli
