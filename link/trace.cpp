#include "link/trace.h"

#include "base/files.h"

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

void Trace::put(const QByteArray& line) {
  if (inMemory_) {
    kept_ += line;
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
  const Status written = writeOutput(file_, line, kReaderWaitMs);
  if (written) return;
  error_ = QStringLiteral("cannot write trace file '%1': %2").arg(path_, written.message());
  if (errorSink_) errorSink_(error_);
}

}  // namespace orva
