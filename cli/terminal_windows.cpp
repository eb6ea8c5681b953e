#include "cli/terminal.h"

#include "cli/terminal_state.h"

#include "base/console.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstdio>

namespace orva::cli {

namespace {

DWORD g_savedMode = 0;

// Runs in a thread of its own that Windows starts for the event. Ctrl-C
// counts as SIGINT (130); Ctrl-Break and closing as SIGTERM (143). A closing
// console is no person's second request: it never stops at once.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  const char* name = event == CTRL_C_EVENT ? "Ctrl-C" : closing ? "the console's closing" : "Ctrl-Break";
  const Taken taken = takeSignal(event == CTRL_C_EVENT ? 2 : 15, closing ? Sender::ClosingTerminal : Sender::Person);
  if (taken == Taken::No) {
    if (g_promptActive.load()) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_savedMode);
    return FALSE;  // the default: the program ends
  }
  (void)writeText(stderr, QString::fromStdString(signalLine(taken, name)));
  if (taken == Taken::AtOnce) {
    // Told twice to end: a short while to stop by itself, then it ends here.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kAtOnceGraceMs));
      (void)writeText(stderr, QString::fromLatin1(kEndedWithoutWaiting));
      std::_Exit(cancelExitStatus());
    }).detach();
  }
  return TRUE;
}

}  // namespace

void watchSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

std::optional<QString> promptServiceKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &g_savedMode)) return std::nullopt;
  (void)writeText(stderr, QStringLiteral("Service key: "));
  // Line input without echo; read as UTF-16, so the console's code page
  // does not matter.
  g_promptActive.store(true);
  SetConsoleMode(input, (g_savedMode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
  wchar_t line[256] = {};
  DWORD got = 0;
  const bool ok = ReadConsoleW(input, line, 255, &got, nullptr) != 0;
  SetConsoleMode(input, g_savedMode);
  g_promptActive.store(false);
  (void)writeText(stderr, QStringLiteral("\n"));
  if (!ok) return QString();
  QString key = QString::fromWCharArray(line, static_cast<qsizetype>(got));
  while (key.endsWith(QLatin1Char('\n')) || key.endsWith(QLatin1Char('\r'))) key.chop(1);
  return key;
}

bool stderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

int stderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

int stderrRows() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Bottom - info.srWindow.Top + 1;
  return 24;
}

QString cancelStatusesText() { return QStringLiteral("130, 143 cancelled (Ctrl-C; Ctrl-Break or the console closed)"); }

}  // namespace orva::cli
