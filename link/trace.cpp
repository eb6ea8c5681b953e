#include "link/trace.h"

#include "base/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orva {

namespace {
// How long a report waits for a trace's reader (a pipe, a FIFO) that has
// stopped reading before the trace is given up: the horn's transfer goes on.
constexpr int kReaderWaitMs = 2000;
}  // namespace

Status Trace::open(const QString& path) {
  // Unbuffered: every line goes to the file as it is written, so a crash or
  // a kill loses none.
  if (const Status opened = openOutputFile(file_, path); !opened) return opened.error().within(QStringLiteral("trace file: "));
  path_ = path;
  return {};
}

bool Trace::isFile(const QString& path) const { return isOpen() && sameFile(path_, path); }

namespace {

// "W 65: 00 02 ..." into a buffer that keeps its room from line to line.
void formatTransferInto(QByteArray& line, char direction, const std::uint8_t* data, int count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char head[24];
  const int headLength = std::snprintf(head, sizeof head, "%c %d:", direction, count);
  line.resize(headLength + 3 * count + 1);
  char* out = line.data();
  std::memcpy(out, head, static_cast<std::size_t>(headLength));
  out += headLength;
  for (int i = 0; i < count; ++i) {
    *out++ = ' ';
    *out++ = kHex[data[i] >> 4];
    *out++ = kHex[data[i] & 0x0F];
  }
  *out = '\n';
}

}  // namespace

QByteArray Trace::formatTransfer(char direction, const std::uint8_t* data, int count) {
  QByteArray line;
  formatTransferInto(line, direction, data, count);
  return line;
}

QByteArray Trace::formatFailed(char direction, int attempted, const QString& reason) {
  QByteArray line;
  line.append(direction).append(' ').append(QByteArray::number(attempted)).append(" failed: ");
  line.append(reason.toUtf8()).append('\n');
  return line;
}

void Trace::transfer(char direction, const std::uint8_t* data, int count) {
  if (!isOpen()) return;
  formatTransferInto(line_, direction, data, count);
  put(line_);
}

void Trace::failed(char direction, int attempted, const QString& reason) {
  if (isOpen()) put(formatFailed(direction, attempted, reason));
}

QByteArray Trace::formatTime(std::chrono::microseconds sinceStart) {
  char text[32];
  const long long us = sinceStart.count();
  const int length = std::snprintf(text, sizeof text, " @%lld.%06lld", us / 1000000, us % 1000000);
  return QByteArray(text, length);
}

QByteArray TraceLine::text() const {
  QByteArray line = failure ? Trace::formatFailed(direction, count, *failure)
                            : Trace::formatTransfer(direction, bytes.data(), static_cast<int>(bytes.size()));
  line.chop(1);
  return line;
}

Result<TraceLine> Trace::parseLine(QByteArrayView whole) {
  QByteArrayView line = whole;
  if (line.endsWith('\n')) line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  const auto bad = [&whole](const char* why) {
    return Error(QStringLiteral("not a trace line (%1): '%2'")
                     .arg(QLatin1String(why), QString::fromUtf8(whole.trimmed().first(std::min<qsizetype>(whole.trimmed().size(), 80)))));
  };
  TraceLine parsed;
  if (line.endsWith(' ') || line.endsWith('\t')) return bad("blanks at its end");
  // A timed line ends with " @S.UUUUUU": seconds since the trace's first
  // line, with six decimals.
  if (const qsizetype at = line.lastIndexOf(" @"); at >= 0 && !line.sliced(at + 2).contains(' ')) {
    const QByteArrayView time = line.sliced(at + 2);
    const qsizetype point = time.indexOf('.');
    const auto digitsOnly = [](QByteArrayView v) {
      return !v.isEmpty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (point < 0 || point > 12 || !digitsOnly(time.first(point)) || time.size() - point - 1 != 6 ||
        !digitsOnly(time.sliced(point + 1)))
      return bad("a time that is not seconds with six decimals");
    parsed.time = std::chrono::microseconds(time.first(point).toLongLong() * 1000000 + time.sliced(point + 1).toLongLong());
    line = line.first(at);
  }
  if (line.size() < 3 || (line[0] != 'W' && line[0] != 'R') || line[1] != ' ') return bad("W or R first");
  parsed.direction = line[0];
  line = line.sliced(2);
  qsizetype digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  bool countOk = false;
  parsed.count = digits > 0 && digits < 6 ? line.first(digits).toInt(&countOk) : 0;
  if (!countOk) return bad("its length");
  line = line.sliced(digits);
  if (line.startsWith(" failed: ")) {
    parsed.failure = QString::fromUtf8(line.sliced(9));
    return parsed;
  }
  if (!line.startsWith(':')) return bad("a colon after the length");
  line = line.sliced(1);
  if (line.size() != 3 * qsizetype(parsed.count)) return bad("its length and its bytes differ");
  parsed.bytes.reserve(static_cast<std::size_t>(parsed.count));
  for (qsizetype i = 0; i < line.size(); i += 3) {
    bool byteOk = false;
    const uint byte = line[i] == ' ' ? line.sliced(i + 1, 2).toUInt(&byteOk, 16) : 0;
    if (!byteOk) return bad("a byte that is not two hex digits");
    parsed.bytes.push_back(static_cast<std::uint8_t>(byte));
  }
  return parsed;
}

void Trace::put(const QByteArray& untimed) {
  const auto now = std::chrono::steady_clock::now();
  if (!start_) start_ = now;
  // The line again with its time before the newline, for those that keep it.
  if (inMemory_ || timed_) {
    timedLine_ = untimed;
    timedLine_.insert(timedLine_.size() - 1,
                      formatTime(std::chrono::duration_cast<std::chrono::microseconds>(now - *start_)));
  }
  if (inMemory_) {
    kept_ += timedLine_;
    if (kept_.size() > memoryBound_) {
      // Whole lines go, the oldest first.
      const qsizetype cut = kept_.indexOf('\n', kept_.size() - memoryBound_);
      kept_.remove(0, cut < 0 ? kept_.size() : cut + 1);
    }
  }
  if (!file_.isOpen()) return;
  // One write per line, straight to the file: each line is on disk before
  // the next report goes out, so a crash or a kill loses none.
  // A trace that failed once is incomplete: not written to again, so that a
  // reader that stalls holds the transfer up once, for a bounded time.
  if (!error_.isEmpty()) return;
  const Status written = writeOutput(file_, timed_ ? timedLine_ : untimed, kReaderWaitMs);
  if (written) return;
  error_ = QStringLiteral("cannot write trace file '%1': %2").arg(path_, written.message());
  if (errorSink_) errorSink_(error_);
}

}  // namespace orva
