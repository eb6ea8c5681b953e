// The program's command line and its text on a terminal: arguments decoded
// as file names, messages kept to one line, text written in the platform's
// encoding. One implementation per platform: console_posix.cpp,
// console_windows.cpp; the rest in console.cpp.
#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace orva {

// A command-line argument, decoded as a file name.
QString decodeArgument(const char* argument);
// All of the program's arguments, argv[0] first. On Windows they come from
// the UTF-16 command line, so that names outside the code page survive.
QStringList programArguments(int argc, char** argv);

// A message for a terminal, with control characters such as a newline shown
// as escapes, so that it always stays one line; terminalLine encodes it as
// encodeFileName does.
QString terminalText(const QString& message);
QByteArray terminalLine(const QString& message);
// Text for JSON, which holds Unicode only: a byte of a file name that was
// not UTF-8 (decodeFileName's U+DC80..U+DCFF) is written as "\xff", as a
// terminal line shows it, never as a lone surrogate.
QString jsonText(const QString& text);

// Writes text to stdout or stderr in the platform's encoding: as
// encodeFileName, and on a Windows console as UTF-16, whatever its code
// page. Fails when the text could not be written whole.
Status writeText(std::FILE* to, const QString& text);
// The bytes as they stand, flushed; fails when they could not be written whole.
Status writeBytes(std::FILE* to, const QByteArray& bytes);

// A standard stream the program was started without (closed, as `>&-`
// leaves it) is held by a stand-in on which every write and read fails:
// otherwise the next file opened (the record's database) would take its
// number, and the program's output would be written into that file. Called
// first thing in main.
void holdStandardStreams();

}  // namespace orva
