// The terminal: the service key typed at it without echo, and whether
// standard error is one. One implementation per platform: terminal_posix.cpp,
// terminal_windows.cpp.
#pragma once

#include "base/cancel.h"

#include <QString>

#include <optional>

namespace orva::cli {

// Prompts "Service key: " on standard error and reads a line from the
// terminal without echoing it; the terminal is left as it was. Nothing when
// standard input is not a terminal.
std::optional<QString> promptServiceKey();

// Standard error is a terminal (progress is drawn there).
bool stderrIsTerminal();
// Its width in columns now; 80 when it cannot be told.
int stderrColumns();
// Its height in rows now; 24 when it cannot be told.
int stderrRows();
// A progress bar's line on standard error is open (no newline ends it yet):
// a signal's line then starts on a line of its own.
void setProgressLineOpen(bool open);

// Takes SIGINT, SIGTERM, SIGHUP and SIGQUIT (on Windows Ctrl-C, Ctrl-Break
// and the console's closing) into the program's own hands, leaving ignored
// those the program was started with ignored, and ignores SIGPIPE (a write
// to a reader that went away fails instead); called once, first thing in
// main, before any other thread starts. Without a SignalCancel living, a
// signal ends the program as it would have (the key prompt's terminal
// restored).
void watchSignals();

// While one lives, those signals do not end the program: the first
// asks cancel for a safe stop and says so in one line on standard error,
// a person's second (Ctrl-C, SIGTERM, Ctrl-\) for stopping at once, which
// ends the program within a few seconds whatever it waits on. A terminal
// that closes sends SIGHUP more than once: that never stops at once. One at
// a time.
class SignalCancel {
 public:
  explicit SignalCancel(Cancel& cancel);
  ~SignalCancel();
  SignalCancel(const SignalCancel&) = delete;
  SignalCancel& operator=(const SignalCancel&) = delete;

 private:
  Cancel* previous_;  // the one this one stands in for while it lives
};

// The exit status of a cancelled command: 128 + the number of the first
// signal that asked for it (130 for SIGINT, 143 for SIGTERM, 129 for
// SIGHUP, 131 for SIGQUIT); 130 when no signal did.
int cancelExitStatus();
// The statuses a cancel ends with here, and what asks for each, for --help:
// "129, 130, 131, 143 cancelled (SIGHUP, SIGINT, SIGQUIT, SIGTERM)".
QString cancelStatusesText();

}  // namespace orva::cli
