#include "link/device_lock.h"

#include "base/files.h"
#include "link/hid_platform.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orva {

// An advisory lock on the device node: it goes with the descriptor, so also
// when a program dies.
Status DeviceLock::acquire(const QString& path) {
  if (held()) return {};
  const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error(QString::fromLocal8Bit(std::strerror(errno)), Fault::Device);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Error(kDeviceInUse, Fault::InUse)
                                : Error(QString::fromLocal8Bit(std::strerror(error)), Fault::Device);
  }
  handle_ = fd;
  return {};
}

void DeviceLock::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing drops the lock
  handle_ = -1;
}

}  // namespace orva
