#include "cli/terminal.h"

#include "cli/terminal_state.h"

#include <QStringList>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace orva::cli {

namespace {

// The signals are blocked in every thread and taken by one watcher thread
// with sigwait: no system call elsewhere is ever interrupted, and what a
// signal does runs as ordinary code.
std::atomic<bool> g_watching{false};
// The terminal as the key prompt found it, while the prompt has it changed.
termios g_savedTerminal{};

// Every signal that would end the program while a horn is mid-transfer:
// Ctrl-C, kill, a closed terminal or SSH session, Ctrl-\. One the program
// was started with ignored (a background job of a script) stays ignored.
sigset_t g_signals;

struct Named {
  int number;
  const char* name;
};
const Named kCancelSignals[] = {{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"}};

sigset_t cancelSignals() { return g_signals; }

void chooseSignals() {
  sigemptyset(&g_signals);
  for (const auto& [signo, name] : kCancelSignals) {
    struct sigaction found {};
    if (sigaction(signo, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
    sigaddset(&g_signals, signo);
  }
}

void say(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

[[noreturn]] void dieOf(int signo) {
  if (g_promptActive.load()) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    say("\n");
  }
  // As the signal would have ended the program: by the signal itself.
  std::signal(signo, SIG_DFL);
  const sigset_t set = cancelSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signo);
  std::_Exit(128 + signo);
}

const char* nameOf(int signo) {
  for (const auto& [number, name] : kCancelSignals)
    if (number == signo) return name;
  return "a signal";
}

[[noreturn]] void endWithoutWaiting() {
  say(kEndedWithoutWaiting);
  std::_Exit(cancelExitStatus());
}

void watch() {
  const sigset_t set = cancelSignals();
  bool atOnce = false;
  for (;;) {
    int signo = 0;
    if (atOnce) {
      // Told twice to end: the run gets a short while to stop at once by
      // itself, then ends here, whatever it waits on.
      const timespec grace{kAtOnceGraceMs / 1000, (kAtOnceGraceMs % 1000) * 1000000L};
      siginfo_t info{};
      signo = sigtimedwait(&set, &info, &grace);
      if (signo < 0) {
        if (errno == EINTR) continue;
        endWithoutWaiting();
      }
      // A person asks a third time: no more waiting.
      if (signo != SIGHUP) endWithoutWaiting();
      continue;
    } else if (sigwait(&set, &signo) != 0) {
      continue;
    }
    const Taken taken = takeSignal(signo, signo == SIGHUP ? Sender::ClosingTerminal : Sender::Person);
    if (taken == Taken::No) dieOf(signo);
    say(signalLine(taken, nameOf(signo)).c_str());
    if (taken == Taken::AtOnce) atOnce = true;
  }
}

}  // namespace

void watchSignals() {
  if (g_watching.exchange(true)) return;
  // A reader that goes away (a log pipe, `| head`) makes a write fail with
  // EPIPE, which the output code reports, instead of killing the program
  // in the middle of a transfer.
  std::signal(SIGPIPE, SIG_IGN);
  chooseSignals();
  const sigset_t set = cancelSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(watch).detach();
}

std::optional<QString> promptServiceKey() {
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  std::fputs("Service key: ", stderr);
  std::fflush(stderr);
  const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
  if (haveTerminal) {
    termios quiet = g_savedTerminal;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // A signal now restores the terminal before it ends the program.
    g_promptActive.store(true);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, stdin) != nullptr;
  if (haveTerminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    g_promptActive.store(false);
  }
  std::fputc('\n', stderr);
  if (!got) return QString();
  QString key = QString::fromLocal8Bit(line);
  while (key.endsWith(QLatin1Char('\n')) || key.endsWith(QLatin1Char('\r'))) key.chop(1);
  return key;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int stderrColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

int stderrRows() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return 24;
}

QString cancelStatusesText() {
  QStringList statuses, names;
  for (const auto& [signo, name] : kCancelSignals) {
    statuses << QString::number(128 + signo);
    names << QLatin1String(name);
  }
  return QStringLiteral("%1 cancelled (%2)").arg(statuses.join(QStringLiteral(", ")), names.join(QStringLiteral(", ")));
}

}  // namespace orva::cli
