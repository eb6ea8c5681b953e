/*
 * Moves file names, arguments and messages between the system's bytes and QString, and opens and
 * reads files. On Unix under a UTF-8 locale, decodeFileName keeps bytes that are not UTF-8 as lone
 * low surrogates and encodeFileName turns them back, so a name read from the system reaches open
 * and stat unchanged; elsewhere Qt's local 8-bit conversion serves. The openers report failure as
 * a text, empty on success, while readInput throws Error.
 */
#include "link/files.h"

#include "link/errors.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// windows.h before shellapi.h
#include <shellapi.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orva {

namespace {

#ifdef Q_OS_UNIX
// Settled by the first call and kept, so the locale has to be in place before any name is
// converted.
bool utf8Locale() {
  static const bool utf8 = [] {
    const QByteArray probe = QStringLiteral("\u00e9").toLocal8Bit();
    return probe == QByteArray("\xc3\xa9");
  }();
  return utf8;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
#endif

}  // namespace

// A byte that starts no valid sequence becomes a lone low surrogate, 0xDC00 plus the byte: 0xFF
// gives U+DCFF. Bytes below 0x80 are always valid, so these marks stay within U+DC80 to U+DCFF,
// the range encodeFileName looks for.
QString decodeFileName(const QByteArray& bytes) {
#ifdef Q_OS_UNIX
  if (!utf8Locale()) return QString::fromLocal8Bit(bytes);
  QString text;
  text.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  qsizetype i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    int length = 0;
    char32_t code = 0;
    // Smallest code point that needs this length. The bytes C0 AF give 0x2F, below 0x80, and so
    // are refused as overlong.
    char32_t least = 0;
    if (b < 0x80) {
      length = 1, code = b;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2, code = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, code = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, code = b & 0x07, least = 0x10000;
    }
    bool valid = length > 0 && i + length <= n;
    for (int k = 1; valid && k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      else code = (code << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are not UTF-8.
    if (valid && (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) valid = false;
    if (!valid) {
      text.append(QChar(char16_t(0xDC00 + b)));
      // Steps over one byte, not the presumed length: the bytes after it may begin a valid
      // character.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      text.append(QChar::highSurrogate(code));
      text.append(QChar::lowSurrogate(code));
    } else {
      text.append(QChar(char16_t(code)));
    }
    i += length;
  }
  return text;
#else
  return QString::fromLocal8Bit(bytes);
#endif
}

QByteArray encodeFileName(const QString& name) {
#ifdef Q_OS_UNIX
  if (!utf8Locale()) return name.toLocal8Bit();
  QByteArray bytes;
  bytes.reserve(name.size());
  qsizetype start = 0;
  // Runs one step past the end so that the text after the last mark is written too.
  for (qsizetype i = 0; i <= name.size(); ++i) {
    // A low surrogate after a high one is half of a real character: U+10080 is D800 DC80, and its
    // DC80 must not become the byte 0x80.
    const bool escaped = i < name.size() && name[i].unicode() >= 0xDC80 && name[i].unicode() <= 0xDCFF &&
                         (i == 0 || !name[i - 1].isHighSurrogate());
    if (i == name.size() || escaped) {
      bytes.append(QStringView(name).mid(start, i - start).toUtf8());
      if (escaped) bytes.append(static_cast<char>(name[i].unicode() - 0xDC00));
      start = i + 1;
    }
  }
  return bytes;
#else
  return name.toLocal8Bit();
#endif
}

QString decodeArgument(const char* argument) { return decodeFileName(QByteArray(argument)); }

QStringList programArguments(int argc, char** argv) {
  QStringList arguments;
#ifdef _WIN32
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    if (count == argc)
      for (int i = 0; i < count; ++i) arguments << QString::fromWCharArray(wide[i]);
    LocalFree(wide);
    if (count == argc) return arguments;
    arguments.clear();
  }
#endif
  for (int i = 0; i < argc; ++i) arguments << decodeArgument(argv[i]);
  return arguments;
}

void writeText(std::FILE* to, const QString& text) {
#ifdef _WIN32
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(to)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    // WriteConsoleW bypasses the stdio buffer, so text already waiting there has to go out first.
    std::fflush(to);
    DWORD written = 0;
    WriteConsoleW(handle, text.utf16(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
#endif
  std::fputs(encodeFileName(text).constData(), to);
}

QByteArray terminalLine(const QString& message) { return encodeFileName(terminalText(message)); }

// Control characters become visible escapes, so a message stays on one line: ESC (0x1B) turns into
// \x1b.
QString terminalText(const QString& message) {
  QString line;
  line.reserve(message.size());
  for (const QChar c : message) {
    const char16_t u = c.unicode();
    if (u == u'\n') line += QStringLiteral("\\n");
    else if (u == u'\r') line += QStringLiteral("\\r");
    else if (u == u'\t') line += QStringLiteral("\\t");
    else if (u < 0x20 || u == 0x7F) line += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
    else line += c;
  }
  return line;
}

QString openInputFile(QFile& file, const QString& path) {
  const auto cannot = [&path](const QString& reason) { return QStringLiteral("cannot open '%1': %2").arg(path, reason); };
#ifdef Q_OS_UNIX
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannot(errnoText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    return cannot(errnoText(error));
  }
  // Checked on the open descriptor, not the path, so the file examined is the one that will be
  // read.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return cannot(S_ISDIR(st.st_mode) ? errnoText(EISDIR) : QStringLiteral("not a regular file"));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return cannot(file.errorString());
  }
  return {};
#else
  const QFileInfo info(path);
  if (info.isDir()) return cannot(QStringLiteral("Is a directory"));
  if (info.exists() && !info.isFile()) return cannot(QStringLiteral("not a regular file"));
  file.setFileName(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return cannot(file.errorString());
  return {};
#endif
}

// Opening empties an existing file at once, so a comparison with an input through sameFile has to
// come before this call.
QString openOutputFile(QFile& file, const QString& path) {
#ifdef Q_OS_UNIX
  const int fd = ::open(encodeFileName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return QStringLiteral("cannot open '%1': %2").arg(path, errnoText(errno));
  if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return QStringLiteral("cannot open '%1': %2").arg(path, file.errorString());
  }
  return {};
#else
  file.setFileName(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
    return QStringLiteral("cannot open '%1': %2").arg(path, file.errorString());
  return {};
#endif
}

bool sameFile(const QString& a, const QString& b) {
#ifdef Q_OS_UNIX
  struct stat sa {}, sb {};
  if (::stat(encodeFileName(a).constData(), &sa) != 0 || ::stat(encodeFileName(b).constData(), &sb) != 0) return false;
  // Device and inode identify the file, so different paths and links to it match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#else
  const QString ca = QFileInfo(a).canonicalFilePath();
  return !ca.isEmpty() && ca.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
#endif
}

InputRead readInput(QFile& file, const QString& path, std::uint8_t* into, qint64 capacity) {
  InputRead result;
  while (result.bytes < capacity) {
    const qint64 n = file.read(reinterpret_cast<char*>(into) + result.bytes, capacity - result.bytes);
    if (n < 0) throw Error(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()));
    if (n == 0) break;
    result.bytes += n;
  }
  result.size = result.bytes;
  // A full buffer does not tell whether the file ends here, so one more byte is tried.
  if (result.bytes == capacity) {
    char probe;
    const qint64 n = file.read(&probe, 1);
    if (n < 0) throw Error(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()));
    if (n > 0) {
      result.more = true;
      // size() may report less than was read, so the result is at least capacity + 1: with a
      // capacity of 100, 250 stays 250 and 0 becomes 101.
      result.size = std::max(file.size(), capacity + 1);
    }
  }
  return result;
}

}  // namespace orva
