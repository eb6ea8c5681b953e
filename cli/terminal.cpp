#include "cli/terminal.h"

#include "cli/terminal_state.h"

namespace orva::cli {

std::atomic<Cancel*> g_cancel{nullptr};
std::atomic<int> g_firstSignal{0};
std::atomic<bool> g_promptActive{false};

SignalCancel::SignalCancel(Cancel& cancel) : previous_(g_cancel.exchange(&cancel)) {}

SignalCancel::~SignalCancel() { g_cancel.store(previous_); }

int cancelExitStatus() {
  const int signo = g_firstSignal.load();
  return signo ? 128 + signo : 130;
}

bool takeSignal(int signo) {
  Cancel* cancel = g_cancel.load();
  if (!cancel || g_promptActive.load()) return false;
  int none = 0;
  g_firstSignal.compare_exchange_strong(none, signo);
  cancel->request();
  return true;
}

const char* signalLine() {
  Cancel* cancel = g_cancel.load();
  return cancel && cancel->immediate() ? "orva-usb: stopping at once\n"
                                       : "orva-usb: cancelling safely; a second Ctrl-C or SIGTERM stops at once\n";
}

}  // namespace orva::cli
