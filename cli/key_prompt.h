// The service key typed at the terminal without echo. One implementation
// per platform: key_prompt_posix.cpp, key_prompt_windows.cpp.
#pragma once

#include <QString>

#include <optional>

namespace orva::cli {

// Prompts "Service key: " on standard error and reads a line from the
// terminal without echoing it; the terminal is left as it was. Nothing when
// standard input is not a terminal.
std::optional<QString> promptServiceKey();

}  // namespace orva::cli
