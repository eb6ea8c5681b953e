// The terminal: the service key typed at it without echo, and whether
// standard error is one. One implementation per platform: terminal_posix.cpp,
// terminal_windows.cpp.
#pragma once

#include <QString>

#include <optional>

namespace orva::cli {

// Prompts "Service key: " on standard error and reads a line from the
// terminal without echoing it; the terminal is left as it was. Nothing when
// standard input is not a terminal.
std::optional<QString> promptServiceKey();

// Standard error is a terminal (progress is drawn there).
bool stderrIsTerminal();

}  // namespace orva::cli
