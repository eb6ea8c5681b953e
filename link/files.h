// File names as the platform gives them, and opening the files the tool
// reads and writes without ever blocking on them or truncating an input.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>

namespace orva {

// A Linux file name is bytes, UTF-8 as a rule. Bytes that are not UTF-8
// decode to the code points U+DC80..U+DCFF and encode back to themselves, so
// that a file whose name is not UTF-8 is still the file opened, and the name
// printed is the name given. Elsewhere these are the platform's own
// conversions.
QString decodeFileName(const QByteArray& bytes);
QByteArray encodeFileName(const QString& name);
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
// Writes text to stdout or stderr in the platform's encoding: as
// encodeFileName, and on a Windows console as UTF-16, whatever its code page.
void writeText(std::FILE* to, const QString& text);

// Opens a regular file for reading. A FIFO, a device, a socket or a
// directory is refused without waiting on it. Returns an empty text on
// success, otherwise the reason with the file name
// ("cannot open 'fw.bin': No such file or directory").
QString openInputFile(QFile& file, const QString& path);

// Opens a file for writing, created or truncated. Same error form.
QString openOutputFile(QFile& file, const QString& path);

// Both names exist and are the same file (also through links).
bool sameFile(const QString& a, const QString& b);

// What a read of an input file found.
struct InputRead {
  qint64 bytes = 0;     // bytes read into the buffer
  bool more = false;    // the file holds more than the buffer took
  qint64 size = 0;      // its size as far as known: at least bytes, more than capacity when more is set
};

// Reads an opened file from its start until its end or until capacity bytes
// are in the buffer, whatever size the file claims (files under /proc claim
// none). A read error throws an Error with the file name and the reason.
InputRead readInput(QFile& file, const QString& path, std::uint8_t* into, qint64 capacity);

}  // namespace orva
