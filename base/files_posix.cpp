/*
 * Converts file names between bytes and QString without losing bytes that are not UTF-8, and
 * opens, writes and replaces files through POSIX calls. The open functions pass a checked
 * descriptor to a QFile, which then owns and closes it. writeOutput works on that descriptor
 * directly, and writeFileWhole uses the two together for streams, while for regular files it
 * writes a temporary file and renames it. errno is read or saved before any clean-up call that
 * could change it.
 */
#include "base/files.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orva {

namespace {

bool utf8Locale() {
  // Only a UTF-8 locale encodes this letter as C3 A9. The answer is kept from the first call on,
  // so a later change of locale has no effect here.
  static const bool utf8 = [] {
    const QByteArray probe = QStringLiteral("\u00e9").toLocal8Bit();
    return probe == QByteArray("\xc3\xa9");
  }();
  return utf8;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

Error cannotOpen(const QString& path, const QString& reason) {
  return Error(QStringLiteral("cannot open '%1': %2").arg(path, reason));
}

}  // namespace

QString decodeFileName(const QByteArray& bytes) {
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
    // The smallest code point that needs this many bytes. C0 AF decodes to 0x2F, which is below
    // 0x80, so it is rejected as overlong.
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
    // A stray continuation byte or one from 0xF8 up matches no branch and leaves length 0. The
    // bound is checked before the loop reads any following byte.
    bool valid = length > 0 && i + length <= n;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    for (int k = 1; valid && k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      else code = (code << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are not UTF-8.
    if (valid && (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) valid = false;
    if (!valid) {
      // Only this one byte is consumed, and decoding starts afresh at the next. ASCII is always
      // valid, so b is at least 0x80 and the result lies in U+DC80..U+DCFF: the bytes 61 FF 62
      // become a, U+DCFF, b.
      text.append(QChar(char16_t(0xDC00 + b)));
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
}

QByteArray encodeFileName(const QString& name) {
  if (!utf8Locale()) return name.toLocal8Bit();
  QByteArray bytes;
  bytes.reserve(name.size());
  qsizetype start = 0;
  // Runs one step past the end, so that the text after the last escaped byte is written too.
  for (qsizetype i = 0; i <= name.size(); ++i) {
    // A low surrogate that follows a high one belongs to an ordinary character and is left to
    // toUtf8.
    const bool escaped = i < name.size() && name[i].unicode() >= 0xDC80 && name[i].unicode() <= 0xDCFF &&
                         (i == 0 || !name[i - 1].isHighSurrogate());
    if (i == name.size() || escaped) {
      bytes.append(QStringView(name).mid(start, i - start).toUtf8());
      if (escaped) bytes.append(static_cast<char>(name[i].unicode() - 0xDC00));
      start = i + 1;
    }
  }
  return bytes;
}

Status openInputFile(QFile& file, const QString& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannotOpen(path, errnoText(errno));
  // The open descriptor is examined, not the name, so the type checked is that of the very file
  // that will be read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return cannotOpen(path, errnoText(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // Opening a folder read-only succeeds, so it has to be refused here.
    return cannotOpen(path, S_ISDIR(st.st_mode) ? errnoText(EISDIR) : QStringLiteral("not a regular file"));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return cannotOpen(path, file.errorString());
  }
  return {};
}

Status openOutputFile(QFile& file, const QString& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a reader; with it, a FIFO
  // without one fails at once (ENXIO).
  const int fd = ::open(encodeFileName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == ENXIO) return cannotOpen(path, QStringLiteral("a FIFO that nothing reads"));
    return cannotOpen(path, errnoText(error));
  }
  // A regular file is written as usual; a pipe, FIFO, socket or terminal
  // stays non-blocking, so that writeOutput can bound the wait for its reader.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Unbuffered, as writeOutput writes to the descriptor past QFile.
  if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return cannotOpen(path, file.errorString());
  }
  return {};
}

Status writeOutput(QFile& file, const QByteArray& bytes, int waitMs) {
  const int fd = file.handle();
  const char* at = bytes.constData();
  qint64 left = bytes.size();
  QElapsedTimer waited;
  while (left > 0) {
    const ssize_t written = ::write(fd, at, static_cast<std::size_t>(left));
    if (written > 0) {
      at += written;
      left -= written;
      // Any progress ends the wait, so waitMs bounds one silence of the reader and not the whole
      // write: with 2000, a reader that takes some bytes every 1.5 s never times out.
      waited.invalidate();
      continue;
    }
    const int error = errno;
    if (written < 0 && error == EINTR) continue;
    if (written < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      // The reader's buffer is full: waited for, but not for ever.
      if (!waited.isValid()) waited.start();
      // Counted from the start of the silence, so a poll cut short by a signal does not begin the
      // wait anew.
      const qint64 remaining = waitMs - waited.elapsed();
      if (remaining <= 0)
        return Error(QStringLiteral("its reader has not read for %1 s").arg(waitMs / 1000.0), Fault::Output);
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, static_cast<int>(remaining));
      continue;
    }
    return Error(written < 0 ? errnoText(error) : QStringLiteral("nothing was written"), Fault::Output);
  }
  return {};
}

Status writeFileWhole(const QString& path, const QByteArray& bytes, Readers readers, int waitMs) {
  const auto failed = [&](const QString& reason) {
    return Error(QStringLiteral("cannot write '%1': %2").arg(path, reason), Fault::Output);
  };
  const QByteArray given = encodeFileName(path);
  QByteArray target = given;
  struct stat st {};
  if (::lstat(given.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The file the link names is written; the link stays.
    char* resolved = ::realpath(given.constData(), nullptr);
    if (!resolved) return failed(errno == ENOENT ? QStringLiteral("a symbolic link to nothing") : errnoText(errno));
    target = QByteArray(resolved);
    std::free(resolved);
  }
  const bool exists = ::stat(target.constData(), &st) == 0;
  // A missing target is fine, as it will be made new; any other reason means its type is unknown.
  if (!exists && errno != ENOENT) return failed(errnoText(errno));
  if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode))) {
    // Never replaced: a device stays the device, a FIFO's reader gets the bytes.
    QFile stream;
    // openOutputFile's error already names the file and is passed on as it is; writeOutput's is
    // only a reason and gets the name added.
    if (const Status opened = openOutputFile(stream, path); !opened) return opened;
    if (const Status written = writeOutput(stream, bytes, waitMs); !written) return failed(written.message());
    return {};
  }
  if (exists && !S_ISREG(st.st_mode))
    return failed(S_ISDIR(st.st_mode) ? errnoText(EISDIR) : QStringLiteral("not a regular file"));

  // A file beside the target, renamed over it once it is whole: readers see
  // the old file or the new one, never half of one.
  const qsizetype slash = target.lastIndexOf('/');
  // For "a" the folder is ".", for "/a" it is "/", for "d/a" it is "d". The temporary file goes
  // into the same folder because rename cannot cross file systems.
  const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
  QByteArray temporary = (slash < 0 ? QByteArray() : target.left(slash + 1)) + ".orva-usb-XXXXXX";
  // The XXXXXX is overwritten in place with the name chosen, which the later unlink and rename
  // use.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return failed(errnoText(errno));
  // The error comes in by value, so close and unlink cannot change the reason reported.
  const auto discard = [&](int error) {
    ::close(fd);
    ::unlink(temporary.constData());
    return failed(errnoText(error));
  };
  // mkostemp makes it 0600; a file for anyone gets what the umask allows.
  if (readers == Readers::Anyone) {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives the
    // file 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) return discard(errno);
  }
  const char* at = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, at, static_cast<std::size_t>(left));
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno and is reported as a full disk.
    if (written <= 0) return discard(written < 0 ? errno : ENOSPC);
    at += written;
    left -= written;
  }
  // The content must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (::fsync(fd) != 0) return discard(errno);
  // close can still report a write error. The descriptor is not closed a second time, so discard
  // is not used from here on.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.constData());
    return failed(errnoText(error));
  }
  if (::rename(temporary.constData(), target.constData()) != 0) {
    const int error = errno;
    ::unlink(temporary.constData());
    return failed(errnoText(error));
  }
  // The rename itself is kept as the folder is written.
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here is ignored, as the new file is already in place.
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

bool sameFile(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  // stat follows links, and a name that cannot be examined counts as a different file. Device and
  // inode together identify a file; an inode number alone may recur on another file system.
  if (::stat(encodeFileName(a).constData(), &sa) != 0 || ::stat(encodeFileName(b).constData(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace orva
