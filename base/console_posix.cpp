#include "base/console.h"

#include "base/files.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace orva {

QStringList programArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << decodeArgument(argv[i]);
  return arguments;
}

Status writeText(std::FILE* to, const QString& text) {
  return writeBytes(to, encodeFileName(text));
}

void holdStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd's: opened the wrong way round, /dev/null
    // fails every write to standard output and every read of standard input.
    const int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
    if (held >= 0 && held != fd) ::close(held);
  }
}

}  // namespace orva
