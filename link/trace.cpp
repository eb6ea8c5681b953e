#include "link/trace.h"

#include "link/files.h"

namespace orva {

QString Trace::open(const QString& path) {
  // Unbuffered: every line goes to the file as it is written, so a crash or
  // a kill loses none.
  if (const QString error = openOutputFile(file_, path); !error.isEmpty())
    return QStringLiteral("trace file: ") + error;
  path_ = path;
  return {};
}

bool Trace::isFile(const QString& path) const { return isOpen() && sameFile(path_, path); }

QByteArray Trace::formatTransfer(char direction, const std::uint8_t* data, int count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QByteArray line;
  line.reserve(16 + 3 * count);
  line.append(direction).append(' ').append(QByteArray::number(count)).append(':');
  for (int i = 0; i < count; ++i) {
    line.append(' ');
    line.append(kHex[data[i] >> 4]);
    line.append(kHex[data[i] & 0x0F]);
  }
  line.append('\n');
  return line;
}

QByteArray Trace::formatFailed(char direction, int attempted, const QString& reason) {
  QByteArray line;
  line.append(direction).append(' ').append(QByteArray::number(attempted)).append(" failed: ");
  line.append(reason.toUtf8()).append('\n');
  return line;
}

void Trace::transfer(char direction, const std::uint8_t* data, int count) {
  if (isOpen()) put(formatTransfer(direction, data, count));
}

void Trace::failed(char direction, int attempted, const QString& reason) {
  if (isOpen()) put(formatFailed(direction, attempted, reason));
}

void Trace::put(const QByteArray& line) {
  if (file_.write(line) == line.size() || !error_.isEmpty()) return;
  error_ = QStringLiteral("cannot write trace file '%1': %2").arg(path_, file_.errorString());
  if (errorSink_) errorSink_(error_);
}

}  // namespace orva
