#include "link/device_lock.h"

#include "link/files.h"
#include "link/hid_platform.h"

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace orva {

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

}  // namespace orva
