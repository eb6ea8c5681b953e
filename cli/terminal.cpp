/*
 * Decides what a signal does to a running command and words the message for it. The watcher passes
 * a signal to takeSignal and hands the answer to signalLine; the state is atomic because that
 * thread shares it with the ones doing the work.
 */
#include "cli/terminal.h"

#include "cli/terminal_state.h"

namespace orva::cli {

std::atomic<Cancel*> g_cancel{nullptr};
std::atomic<int> g_firstSignal{0};
std::atomic<bool> g_promptActive{false};
std::atomic<bool> g_progressLineOpen{false};

void setProgressLineOpen(bool open) { g_progressLineOpen.store(open); }

SignalCancel::SignalCancel(Cancel& cancel) : previous_(g_cancel.exchange(&cancel)) {}

// Puts the previous target back, so nested instances must end in reverse order of creation.
SignalCancel::~SignalCancel() { g_cancel.store(previous_); }

int cancelExitStatus() {
  const int signo = g_firstSignal.load();
  return signo ? 128 + signo : 130;
}

Taken takeSignal(int signo, Sender sender) {
  Cancel* cancel = g_cancel.load();
  // While the key prompt is active the signal is not taken, even if a Cancel is set.
  if (!cancel || g_promptActive.load()) return Taken::No;
  int none = 0;
  // Stores only while the value is still 0: SIGINT followed by SIGTERM keeps SIGINT, and the exit
  // status stays 130.
  g_firstSignal.compare_exchange_strong(none, signo);
  if (!cancel->requested()) {
    cancel->request();
    return Taken::SafeStop;
  }
  if (sender == Sender::ClosingTerminal) return cancel->immediate() ? Taken::AtOnce : Taken::StillSafe;
  cancel->request();
  return Taken::AtOnce;
}

std::string signalLine(Taken taken, const char* name) {
  // The bar's line is ended first: the message never runs on from it.
  const std::string start = g_progressLineOpen.exchange(false) ? "\n" : "";
  return start + signalText(taken, name);
}

std::string signalText(Taken taken, const char* name) {
  switch (taken) {
    case Taken::No:
      break;
    case Taken::SafeStop:
      return "orva-usb: cancelling safely; a second Ctrl-C or SIGTERM stops at once\n";
    case Taken::AtOnce:
      return std::string("orva-usb: stopping at once (") + name + ")\n";
    case Taken::StillSafe:
      return std::string("orva-usb: ") + name + " again: the terminal closed; still cancelling safely (a Ctrl-C or SIGTERM stops at once)\n";
  }
  return {};
}

}  // namespace orva::cli
