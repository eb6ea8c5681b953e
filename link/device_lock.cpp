#include "link/device_lock.h"

#include "link/files.h"
#include "link/hid_platform.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <QCryptographicHash>

#include <windows.h>
#elif defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace orva {

#ifdef _WIN32

namespace {

QString windowsErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString result = n ? QString::fromWCharArray(text, static_cast<qsizetype>(n)).trimmed()
                     : QStringLiteral("Windows error %1").arg(error);
  if (text) LocalFree(text);
  return result;
}

}  // namespace

// Windows has no advisory lock on a device. Every program of ours that opens
// a horn creates an event named after the horn's device path (case folded, as
// Windows compares paths) and keeps it while the horn is open; the event
// lives as long as one handle to it does, so it also goes when a program
// dies. Finding it already there means another program has the horn.
QString DeviceLock::acquire(const QString& path) {
  if (held()) return {};
  const QByteArray digest = QCryptographicHash::hash(path.toCaseFolded().toUtf8(), QCryptographicHash::Sha256).toHex();
  const std::wstring name = (QStringLiteral("Global\\orva-usb-horn-") + QString::fromLatin1(digest)).toStdWString();
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (!handle) return windowsErrorText(GetLastError());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return kDeviceInUse;
  }
  handle_ = handle;
  return {};
}

void DeviceLock::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

#else

QString DeviceLock::acquire(const QString& path) {
  if (held()) return {};
#ifdef Q_OS_UNIX
  const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? kDeviceInUse : QString::fromLocal8Bit(std::strerror(error));
  }
  fd_ = fd;
#else
  (void)path;
#endif
  return {};
}

void DeviceLock::release() {
#ifdef Q_OS_UNIX
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
#endif
  fd_ = -1;
}

#endif

}  // namespace orva
