#include "cli/terminal.h"

#include "base/console.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

namespace orva::cli {

std::optional<QString> promptServiceKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved)) return std::nullopt;
  (void)writeText(stderr, QStringLiteral("Service key: "));
  // Line input without echo; read as UTF-16, so the console's code page
  // does not matter.
  SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
  wchar_t line[256] = {};
  DWORD got = 0;
  const bool ok = ReadConsoleW(input, line, 255, &got, nullptr) != 0;
  SetConsoleMode(input, saved);
  (void)writeText(stderr, QStringLiteral("\n"));
  if (!ok) return QString();
  QString key = QString::fromWCharArray(line, static_cast<qsizetype>(got));
  while (key.endsWith(QLatin1Char('\n')) || key.endsWith(QLatin1Char('\r'))) key.chop(1);
  return key;
}

bool stderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

}  // namespace orva::cli
