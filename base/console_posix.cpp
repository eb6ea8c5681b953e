#include "base/console.h"

#include "base/files.h"

#include <cerrno>
#include <cstring>

namespace orva {

QStringList programArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << decodeArgument(argv[i]);
  return arguments;
}

Status writeText(std::FILE* to, const QString& text) {
  const QByteArray bytes = encodeFileName(text);
  errno = 0;
  const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to) ==
                           static_cast<std::size_t>(bytes.size()) &&
                       std::fflush(to) == 0;
  if (written) return {};
  const int error = errno;
  std::clearerr(to);
  return Error(error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("short write"), Fault::Output);
}

}  // namespace orva
