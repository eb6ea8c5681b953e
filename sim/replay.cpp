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
  while (!file.atEnd()) {
    const QByteArray text = file.readLine();
    ++number;
    if (text.trimmed().isEmpty()) continue;
    auto line = Trace::parseLine(text);
    if (!line) return line.error().within(QStringLiteral("replay: '%1' line %2: ").arg(path).arg(number));
    if (paced && !line->time)
      return Error(QStringLiteral("replay: '%1' line %2 has no time; pace=trace needs a trace written with --trace-times")
                       .arg(path)
                       .arg(number));
    steps.push_back({std::move(*line), number});
  }
  if (file.error() != QFileDevice::NoError)
    return Error(QStringLiteral("replay: cannot read '%1': %2").arg(path, file.errorString()));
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
