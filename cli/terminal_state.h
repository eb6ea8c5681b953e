// What the terminal's platform code shares: the cancel signals ask for,
// the first signal's number, and whether the key prompt has the terminal.
#pragma once

#include "base/cancel.h"

#include <atomic>
#include <string>

namespace orva::cli {

extern std::atomic<Cancel*> g_cancel;
extern std::atomic<int> g_firstSignal;
extern std::atomic<bool> g_promptActive;
extern std::atomic<bool> g_progressLineOpen;

// Who sent a signal: a person (Ctrl-C, Ctrl-\, kill), or the terminal or
// console that closed. A closing terminal sends its hang-up more than once
// (the shell passes one on to its jobs, the kernel another as the session
// leader exits): only a person's second request stops at once.
enum class Sender { Person, ClosingTerminal };

// What a signal did.
enum class Taken {
  No,          // no SignalCancel lives, or the key prompt has the terminal: the program ends as the signal would end it
  SafeStop,    // the first request: a safe stop
  AtOnce,      // a person's second request: stop at once
  StillSafe,   // the terminal closing again: the safe stop goes on
};

// A cancel signal arrived: asks the cancel of the SignalCancel living.
Taken takeSignal(int signo, Sender sender);
// The line that says what a signal taken does; name is the signal's
// ("SIGHUP", "Ctrl-C").
std::string signalLine(Taken taken, const char* name);
// The same without ending a bar's line first.
std::string signalText(Taken taken, const char* name);

// How long a stop at once may take before the program ends without it: a
// read or write that a signal cannot interrupt (a FIFO, a server holding a
// lock) must not keep a run alive that was told twice to end.
inline constexpr int kAtOnceGraceMs = 3000;
// The line said when that grace ran out.
inline constexpr const char* kEndedWithoutWaiting = "orva-usb: stopped at once without waiting any longer\n";

}  // namespace orva::cli
