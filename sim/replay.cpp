#include "sim/replay.h"

#include "base/files.h"

#include <QFile>

#include <algorithm>
#include <thread>

namespace orva::sim {

Result<std::shared_ptr<Replay>> Replay::load(const QString& path, bool paced) {
  QFile file;
  if (const Status opened = openInputFile(file, path); !opened) return opened.error().within(QStringLiteral("replay: "));
  std::vector<Step> steps;
  int number = 0;
  const auto take = [&](QByteArrayView text) -> Status {
    ++number;
    if (text.trimmed().isEmpty()) return {};
    auto line = Trace::parseLine(text);
    if (!line) return line.error().within(QStringLiteral("replay: '%1' line %2: ").arg(path).arg(number));
    if (paced && !line->time)
      return Error(QStringLiteral("replay: '%1' line %2 has no time; pace=trace needs a trace written with --trace-times")
                       .arg(path)
                       .arg(number));
    if (line->time && !steps.empty() && steps.back().line.time && *line->time < *steps.back().line.time)
      return Error(QStringLiteral("replay: '%1' line %2: its time goes back, to before line %3's")
                       .arg(path)
                       .arg(number)
                       .arg(steps.back().lineNumber));
    steps.push_back({std::move(*line), number});
    return {};
  };
  // Read in large pieces (the file is opened unbuffered), cut into lines here.
  QByteArray pending;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const qint64 n = file.read(chunk.data(), static_cast<qint64>(chunk.size()));
    if (n < 0) return Error(QStringLiteral("replay: cannot read '%1': %2").arg(path, file.errorString()));
    if (n == 0) break;
    pending.append(chunk.data(), static_cast<qsizetype>(n));
    qsizetype start = 0;
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
      if (const Status taken = take(QByteArrayView(pending).sliced(start, end - start + 1)); !taken) return taken.error();
      start = end + 1;
    }
    pending.remove(0, start);
    // No line of a trace is near this long: a file that is no trace is
    // refused at once, not read to its end first.
    if (pending.size() > kLongestLine)
      return Error(QStringLiteral("replay: '%1' line %2 is longer than any trace line (%3 bytes and more)")
                       .arg(path)
                       .arg(number + 1)
                       .arg(pending.size()));
  }
  if (!pending.isEmpty())
    if (const Status taken = take(pending); !taken) return taken.error();
  if (steps.empty()) return Error(QStringLiteral("replay: '%1' holds no reports").arg(path));
  return std::shared_ptr<Replay>(new Replay(path, std::move(steps), paced));
}

Replay::Replay(QString name, std::vector<Step> steps, bool paced)
    : name_(std::move(name)), steps_(std::move(steps)), paced_(paced) {
  int written = 0, read = 0;
  for (const Step& s : steps_) {
    int& longest = s.line.direction == 'W' ? written : read;
    longest = std::max(longest, s.line.count);
  }
  // Every report written is as long as the horn's output reports; a reply
  // may have come short, and the horn's input reports are as long as its
  // output reports unless a longer reply shows otherwise.
  if (written > 0) outputLength_ = written;
  inputLength_ = std::max(read, outputLength_);
}

std::optional<QString> Replay::unused() const {
  const std::lock_guard lock(mutex_);
  // A run that never reached the horn (refused before it) used none of it.
  if (ended_ || next_ == 0 || next_ >= steps_.size()) return std::nullopt;
  const std::size_t left = steps_.size() - next_;
  return QStringLiteral("the replay of '%1' left %2 report%3 of the trace unused, from line %4 on")
      .arg(name_)
      .arg(left)
      .arg(left == 1 ? QString() : QStringLiteral("s"))
      .arg(steps_[next_].lineNumber);
}

Error Replay::end(const QString& why) {
  ended_ = Error(QStringLiteral("the replay of '%1' ends: %2").arg(name_, why), Fault::Device);
  return *ended_;
}

Result<const Replay::Step*> Replay::next(char direction, const std::function<QByteArray()>& done) {
  if (ended_) return *ended_;
  if (next_ >= steps_.size())
    return end(QStringLiteral("its last line is %1, and the tool then %2").arg(steps_.back().lineNumber).arg(QString::fromLatin1(done())));
  const Step& step = steps_[next_];
  if (step.line.direction != direction)
    return end(QStringLiteral("line %1 holds \"%2\", and the tool %3")
                   .arg(step.lineNumber)
                   .arg(QString::fromLatin1(step.line.text()), QString::fromLatin1(done())));
  if (paced_) {
    // Each report is through no sooner after the first than in the trace.
    const auto now = std::chrono::steady_clock::now();
    if (!start_) start_ = now - (*step.line.time - *steps_.front().line.time);
    std::this_thread::sleep_until(*start_ + (*step.line.time - *steps_.front().line.time));
  }
  return &step;
}

HidTransfer Replay::write(const std::uint8_t* data, int count) {
  const std::lock_guard lock(mutex_);
  // The report as trace text, made only when it departs from the trace.
  const auto sent = [&] {
    QByteArray text = Trace::formatTransfer('W', data, count);
    text.chop(1);
    return text;
  };
  const auto step = next('W', [&] { return "wrote \"" + sent() + '"'; });
  if (!step) return step.error();
  const TraceLine& line = (*step)->line;
  const bool same = line.failure ? line.count == count
                                 : line.bytes.size() == static_cast<std::size_t>(count) &&
                                       std::equal(line.bytes.begin(), line.bytes.end(), data);
  if (!same)
    return end(QStringLiteral("line %1 holds \"%2\", and the tool wrote \"%3\"")
                   .arg((*step)->lineNumber)
                   .arg(QString::fromLatin1(line.text()), QString::fromLatin1(sent())));
  ++next_;
  if (line.failure) return Error(*line.failure, Fault::Device);
  return count;
}

HidTransfer Replay::read(std::uint8_t* data, int count) {
  const std::lock_guard lock(mutex_);
  const auto step = next('R', [] { return QByteArrayLiteral("read a report"); });
  if (!step) return step.error();
  const TraceLine& line = (*step)->line;
  ++next_;
  if (line.failure) return Error(*line.failure, Fault::Device);
  const int n = std::min<int>(count, static_cast<int>(line.bytes.size()));
  std::copy_n(line.bytes.begin(), n, data);
  return n;
}

}  // namespace orva::sim
