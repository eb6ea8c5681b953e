/*
 * Writes bytes to a C stream with the reason for a failure, and makes control characters and
 * undecodable file name bytes visible in text.
 */
#include "base/console.h"

#include "base/files.h"

#include <cerrno>
#include <cstring>

namespace orva {

Status writeBytes(std::FILE* to, const QByteArray& bytes) {
  // Cleared first, so that a failure that sets no errno is reported as a short write and not with
  // an older reason.
  errno = 0;
  const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to) ==
                           static_cast<std::size_t>(bytes.size()) &&
                       std::fflush(to) == 0;
  if (written) return {};
  const int error = errno;
  // The stream's error flag would otherwise stay set after this failure.
  std::clearerr(to);
  return Error(error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("short write"), Fault::Output);
}

QString decodeArgument(const char* argument) { return decodeFileName(QByteArray(argument)); }

QByteArray terminalLine(const QString& message) { return encodeFileName(terminalText(message)); }

QString terminalText(const QString& message) {
  QString line;
  line.reserve(message.size());
  for (const QChar c : message) {
    const char16_t u = c.unicode();
    if (u == u'\n') line += QStringLiteral("\\n");
    else if (u == u'\r') line += QStringLiteral("\\r");
    else if (u == u'\t') line += QStringLiteral("\\t");
    else if (u < 0x20 || u == 0x7F) line += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
    else line += c;
  }
  return line;
}

QString jsonText(const QString& text) {
  QString shown;
  shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    // A low surrogate after a high one is half of a real character: U+1F480 is D83D DC80 and
    // stays, while a lone U+DCE9 becomes \xe9.
    const bool escaped = u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !text[i - 1].isHighSurrogate());
    if (escaped) shown += QStringLiteral("\\x%1").arg(int(u - 0xDC00), 2, 16, QLatin1Char('0'));
    else shown += text[i];
  }
  return shown;
}

}  // namespace orva
