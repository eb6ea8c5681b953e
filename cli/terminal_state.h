// What the terminal's platform code shares: the cancel signals ask for,
// the first signal's number, and whether the key prompt has the terminal.
#pragma once

#include "base/cancel.h"

#include <atomic>

namespace orva::cli {

extern std::atomic<Cancel*> g_cancel;
extern std::atomic<int> g_firstSignal;
extern std::atomic<bool> g_promptActive;

// A cancel signal arrived: asks the cancel of the SignalCancel living, and
// true; false when none lives or the key prompt has the terminal (the
// program then ends as the signal would end it).
bool takeSignal(int signo);
// The line that says what the last signal taken does.
const char* signalLine();

}  // namespace orva::cli
