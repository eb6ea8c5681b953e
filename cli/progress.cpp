#include "cli/progress.h"

#include "base/console.h"
#include "cli/terminal.h"
#include "ops/operations.h"

#include <algorithm>

namespace orva::cli {

namespace {

constexpr int kWidth = 40;      // the bar's width where the terminal has room
constexpr int kLeastWidth = 10;  // and where it has little
constexpr int kCellBar = 6;      // a grid cell's bar
// A grid cell after the horn's name: "[######] 100%", "waiting", "unchanged".
constexpr int kCellState = kCellBar + 2 + 1 + 4;
constexpr int kCellGap = 2;  // blanks between cells

QByteArray bar(int percent, int width = kWidth) {
  const int filled = percent * width / 100;
  return QByteArray(filled, '#') + QByteArray(width - filled, '.');
}

// "[####....] 42% state" in at most columns - 1 characters, so that the
// terminal never wraps it: the bar narrows first, then the state is cut.
QString barLine(int percent, const QString& state, int columns) {
  const int room = std::max(columns - 1, 20);
  const int fixed = 2 + 1 + 4 + 1;  // the brackets, a blank, "100%", a blank
  const int width = std::clamp(room - fixed - static_cast<int>(state.size()), kLeastWidth, kWidth);
  QString shown = state;
  const int left = room - fixed - width;
  if (shown.size() > left) shown = left > 3 ? shown.left(left - 3) + QStringLiteral("...") : QString();
  return QStringLiteral("[%1] %2% %3").arg(QString::fromLatin1(bar(percent, width))).arg(percent, 3).arg(shown);
}

int percentOf(int offset, int maximum) {
  return maximum <= 0 ? 100 : static_cast<int>(std::min<long long>(offset, maximum) * 100 / maximum);
}

}  // namespace

ProgressBar::ProgressBar(Io& io, qint64 fileBytes, QString who, QString file)
    : io_(io), enabled_(io.errIsTerminal()), total_(fileBytes), who_(std::move(who)), file_(std::move(file)) {}

void ProgressBar::asked(const std::optional<FirmwareVersion>& before) {
  // On a terminal the bar's heading; in a log the line that names the horn
  // and the file, which the lines after it go by.
  if (who_.isEmpty()) return;
  io_.err(terminalText(QStringLiteral("Updating %1 (%2) with %3 (%4)")
                           .arg(who_, versionText(before), file_, ops::sizeText(total_))) +
          QLatin1Char('\n'));
}

ProgressBar::~ProgressBar() {
  if (enabled_ && shown_ >= 0) {
    setProgressLineOpen(false);
    io_.err(QStringLiteral("\n"));
  }
}

void ProgressBar::started(int maximum) {
  maximum_ = maximum;
  clock_.start();
  draw(0);
}

void ProgressBar::progress(int offset) {
  const int percent = percentOf(offset, maximum_);
  if (percent != shown_) draw(percent);
}

void ProgressBar::cancelling(int remaining) {
  // The bar goes on: what fills it now are the zero reports that end the
  // horn's transfer, no longer the image.
  cancelling_ = cancellingText(remaining);
  draw(shown_ < 0 ? 0 : shown_);
}

void ProgressBar::finish() { draw(100); }

void ProgressBar::waiting() {
  waiting_ = true;
  draw(100);
}

QString ProgressBar::state(int percent) const {
  // The rate and the time left, once there is enough to go by; a cancel's
  // zero reports go at the same pace.
  const qint64 ms = clock_.isValid() ? clock_.elapsed() : 0;
  const bool known = ms >= 1000 && percent > 0 && percent < 100;
  const double left = known ? static_cast<double>(ms) / 1000 * (100 - percent) / percent : 0;
  if (waiting_) return QStringLiteral(" waiting for the horn to come back");
  if (!cancelling_.isEmpty())
    return known ? cancelling_ + QStringLiteral(", %1 s left").arg(static_cast<qint64>(left + 0.5)) : cancelling_;
  QString text = QStringLiteral("of %1 bytes").arg(total_);
  if (known) {
    const double done = static_cast<double>(total_) * percent / 100;
    text += QStringLiteral(", %1 KiB/s, %2 s left")
                .arg(done / 1024 / (static_cast<double>(ms) / 1000), 0, 'f', 0)
                .arg(static_cast<qint64>(left + 0.5));
  }
  return text;
}

void ProgressBar::draw(int percent) {
  shown_ = percent;
  if (enabled_) {
    io_.err(QStringLiteral("\r") + barLine(percent, state(percent), io_.errColumns()) + QStringLiteral("\x1b[K"));
    setProgressLineOpen(true);
    return;
  }
  // A log hears from a long transfer every few seconds, never from a short one.
  if (!clock_.isValid() || clock_.elapsed() - toldAt_ < logEveryMs_ || percent >= 100) return;
  toldAt_ = clock_.elapsed();
  const QString who = who_.isEmpty() ? QString() : who_ + QStringLiteral(": ");
  io_.err(terminalText(QStringLiteral("%1%2% %3").arg(who).arg(percent).arg(state(percent))) + QLatin1Char('\n'));
}

// ---- one line per horn ----

class ProgressBoard::Line : public UpdateObserver {
 public:
  Line(ProgressBoard& board, int index) : board_(board), index_(index) {}
  void started(int maximum) override {
    maximum_ = maximum;
    board_.tell(index_, QStringLiteral("started, %1 bytes").arg(board_.total_));
    show(0);
  }
  void progress(int offset) override {
    const int percent = percentOf(offset, maximum_);
    if (percent == shown_) return;
    // Quarter by quarter in a log.
    for (int quarter = 25; quarter <= 100; quarter += 25)
      if (shown_ < quarter && percent >= quarter) board_.tell(index_, QStringLiteral("%1%").arg(quarter));
    show(percent);
  }
  void cancelling(int remaining) override {
    board_.tell(index_, cancellingText(remaining));
  }
  void waiting() override {
    board_.tell(index_, QStringLiteral("sent; waiting for the horn to come back"));
    board_.draw(index_, QStringLiteral("[%1] 100%  waiting for the horn to come back").arg(QString::fromLatin1(bar(100))),
                QStringLiteral("waiting"));
  }

 private:
  void show(int percent) {
    shown_ = percent;
    board_.draw(index_,
                QStringLiteral("[%1] %2% of %3 bytes").arg(QString::fromLatin1(bar(percent))).arg(percent, 3).arg(board_.total_),
                QStringLiteral("[%1] %2%").arg(QString::fromLatin1(bar(percent, kCellBar))).arg(percent, 3));
  }
  ProgressBoard& board_;
  int index_;
  int maximum_ = 0;
  int shown_ = -1;
};

ProgressBoard::ProgressBoard(Io& io, const QStringList& labels, qint64 totalBytes, int drawn, QStringList names)
    : io_(io),
      enabled_(drawn < 0 ? io.errIsTerminal() : drawn != 0),
      total_(totalBytes),
      labels_(labels),
      names_(std::move(names)) {
  for (int i = 0; i < labels.size(); ++i) lines_.push_back(std::make_unique<Line>(*this, i));
  if (!enabled_) return;
  // A line each while they fit below the cursor with a row to spare: the
  // cursor cannot move up to a line that has scrolled off the screen.
  const int n = static_cast<int>(labels_.size());
  if (n > io_.errRows() - 2) {
    for (int i = static_cast<int>(names_.size()); i < n; ++i) names_ << QString::number(i + 1);
    int nameWidth = 1;
    for (const QString& name : names_) nameWidth = std::max(nameWidth, static_cast<int>(terminalText(name).size()));
    cellWidth_ = nameWidth + 1 + kCellState;
    const int room = std::max(io_.errColumns() - 1, 20);
    gridColumns_ = std::max(1, (room + kCellGap) / (cellWidth_ + kCellGap));
    for (int i = 0; i < n; ++i) cells_ << QStringLiteral("--");
    // Too many even for the grid: a line per event, as in a log.
    if ((n + gridColumns_ - 1) / gridColumns_ > io_.errRows() - 2) {
      enabled_ = false;
      gridColumns_ = 0;
      return;
    }
  }
  // The lines to draw in: the cursor stays below them.
  QString lines;
  if (grid()) {
    for (int row = 0; row * gridColumns_ < n; ++row) lines += gridRow(row) + QLatin1Char('\n');
  } else {
    for (const QString& label : labels_) lines += terminalText(label) + QLatin1Char('\n');
  }
  io_.err(lines);
}

ProgressBoard::~ProgressBoard() = default;

UpdateObserver* ProgressBoard::line(int i) { return lines_.at(static_cast<std::size_t>(i)).get(); }

void ProgressBoard::settle(int i, const QString& state) {
  tell(i, state);
  // A cell holds the result's word: "updated, 01.00 -> 01.07" is "updated".
  // Cut by hand: settle runs on each horn's own thread, and a regular
  // expression there leaves Qt a thread-local JIT stack that MinGW's Qt
  // crashes on when a std::thread ends.
  qsizetype end = state.size();
  for (const QChar c : {QLatin1Char(','), QLatin1Char(':')})
    if (const qsizetype at = state.indexOf(c); at >= 0) end = std::min(end, at);
  draw(i, state, state.left(end));
}

void ProgressBoard::tell(int i, const QString& event) {
  if (enabled_) return;
  const std::lock_guard lock(mutex_);
  io_.err(terminalText(labels_[i] + QStringLiteral(": ") + event) + QLatin1Char('\n'));
}

QString ProgressBoard::gridRow(int row) const {
  const int n = static_cast<int>(cells_.size());
  QString line;
  for (int i = row * gridColumns_; i < std::min(n, (row + 1) * gridColumns_); ++i) {
    QString cell = terminalText(names_[i]).rightJustified(cellWidth_ - kCellState - 1) + QLatin1Char(' ') +
                   terminalText(cells_[i]).left(kCellState);
    if (i + 1 < std::min(n, (row + 1) * gridColumns_)) cell = cell.leftJustified(cellWidth_ + kCellGap);
    line += cell;
  }
  // Never wider than the terminal: a wrapped line would move every line below it.
  const int room = std::max(io_.errColumns() - 1, 20);
  if (line.size() > room) line = line.left(room - 3) + QStringLiteral("...");
  return line;
}

void ProgressBoard::draw(int i, const QString& state, const QString& cell) {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  const int room = std::max(io_.errColumns() - 1, 20);
  QString line;
  int up = 0;
  if (grid()) {
    cells_[i] = cell;
    const int rows = (static_cast<int>(cells_.size()) + gridColumns_ - 1) / gridColumns_;
    up = rows - i / gridColumns_;
    line = gridRow(i / gridColumns_);
  } else {
    up = static_cast<int>(labels_.size()) - i;
    // Never wider than the terminal: a wrapped line would move every line below it.
    line = terminalText(labels_[i] + QStringLiteral("  ") + state);
    if (line.size() > room) line = line.left(room - 3) + QStringLiteral("...");
  }
  io_.err(QStringLiteral("\x1b[%1A\r%2\x1b[K\x1b[%1B\r").arg(up).arg(line));
}

}  // namespace orva::cli
