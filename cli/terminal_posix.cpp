#include "cli/terminal.h"

#include <cstdio>

#include <termios.h>
#include <unistd.h>

namespace orva::cli {

std::optional<QString> promptServiceKey() {
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  std::fputs("Service key: ", stderr);
  std::fflush(stderr);
  termios saved{};
  const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, stdin) != nullptr;
  if (haveTerminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fputc('\n', stderr);
  if (!got) return QString();
  QString key = QString::fromLocal8Bit(line);
  while (key.endsWith(QLatin1Char('\n')) || key.endsWith(QLatin1Char('\r'))) key.chop(1);
  return key;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace orva::cli
