// File names as the platform gives them, and opening the files the tool
// reads and writes without ever blocking on them or truncating an input.
// One implementation per platform: files_posix.cpp, files_windows.cpp.
#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

namespace orva {

// A Linux file name is bytes, UTF-8 as a rule. Bytes that are not UTF-8
// decode to the code points U+DC80..U+DCFF and encode back to themselves, so
// that a file whose name is not UTF-8 is still the file opened, and the name
// printed is the name given. Elsewhere these are the platform's own
// conversions.
QString decodeFileName(const QByteArray& bytes);
QByteArray encodeFileName(const QString& name);

// Opens a regular file for reading. A FIFO, a device, a socket or a
// directory is refused without waiting on it. The error names the file
// ("cannot open 'fw.bin': No such file or directory").
Status openInputFile(QFile& file, const QString& path);

// Opens a file for writing, created or truncated. Same error form.
Status openOutputFile(QFile& file, const QString& path);

// Writes bytes whole to a file that openOutputFile opened. Never waits long
// on a reader: a pipe, FIFO or socket whose reader takes nothing for waitMs
// fails ("its reader has not read for 2 s"), and so does one whose reader
// went away. The error is the platform's reason.
Status writeOutput(QFile& file, const QByteArray& bytes, int waitMs);

// Who may read a file the tool makes.
enum class Readers {
  Anyone,     // as the umask allows (a trace, an export)
  OwnerOnly,  // 0600: it holds the station's records (a support bundle)
};

// Writes a file the tool makes whole or not at all. A regular file, a new
// one, or one behind a symbolic link is replaced only once every byte is on
// disk (a file beside it, renamed over it; the link stays a link); a FIFO,
// a character device or a socket is written to as a stream and never
// replaced (/dev/null, a reader's FIFO), with writeOutput's bound on a slow
// reader. Anything else (a folder, a block device, a link to nothing) is
// refused. A file made new gets the readers asked for. The error names the
// file: "cannot write 'b.tar.gz': No space left on device".
Status writeFileWhole(const QString& path, const QByteArray& bytes, Readers readers, int waitMs = 2000);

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
// none). A read error names the file and the reason.
Result<InputRead> readInput(QFile& file, const QString& path, std::uint8_t* into, qint64 capacity);

}  // namespace orva
