#include "trace.h"

namespace orva {

QString Trace::open(const QString& path) {
  file_.setFileName(path);
  // Unbuffered: every line goes to the file as it is written, so a crash or
  // a kill loses none.
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
    return QStringLiteral("cannot open trace file '%1': %2").arg(path, file_.errorString());
  return {};
}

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

void Trace::put(const QByteArray& line) { file_.write(line); }

}  // namespace orva
