/*
 * Holds a serial port for one program and waits for its line to fall silent, through POSIX calls.
 * The lock lives on a descriptor of its own, opened by lockPort and closed by unlockPort, while
 * waitForQuiet works on the descriptor libmodbus opened for the traffic, so the lock stays held
 * while a connection is closed and opened again. Failures become a Fault that tells a missing
 * port, a wrong name and a failing device apart.
 */
#include "bus/port_platform.h"

#include "base/files.h"
#include "bus/termios_rates.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace orva::bus::platform {

namespace {
using Clock = std::chrono::steady_clock;
}

// System errno values lie below MODBUS_ENOBASE and libmodbus's own codes start there, so one
// integer can carry either.
QString lastErrorText(int error) {
  if (error >= MODBUS_ENOBASE) return QString::fromLocal8Bit(modbus_strerror(error));
  return QString::fromLocal8Bit(std::strerror(error));
}

// An advisory lock on the device node, as the horn's HID node is locked:
// it goes with the descriptor, so also when a program dies.
Status lockPort(const QString& path, std::intptr_t& handle) {
  // O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the port from
  // becoming the controlling terminal, and O_CLOEXEC keeps a program started from this one from
  // inheriting the descriptor and with it the lock.
  const int fd = ::open(encodeFileName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const QString text = QStringLiteral("cannot open the port '%1': %2").arg(path, lastErrorText(error));
    if (error == ENOENT || error == ENXIO || error == ENODEV) return Error(text, Fault::NoTarget);
    // A folder is a wrong name, as a file that is no tty is.
    if (error == EISDIR) return Error(QStringLiteral("'%1' is no serial port").arg(path), Fault::Input);
    if (error == EACCES || error == EPERM)
      return Error(text + QStringLiteral(" (on Debian the group dialout may use serial ports)"), Fault::Device);
    return Error(text, Fault::Device);
  }
  if (!::isatty(fd)) {
    ::close(fd);
    return Error(QStringLiteral("'%1' is no serial port").arg(path), Fault::Input);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Error(QStringLiteral("the port '%1' is in use by another program").arg(path), Fault::Device);
    return Error(QStringLiteral("cannot lock the port '%1': %2").arg(path, lastErrorText(error)), Fault::Device);
  }
  // Set on success alone: after a failure the caller's handle is as it was, and a handle of -1
  // makes unlockPort close nothing.
  handle = fd;
  return {};
}

void unlockPort(std::intptr_t& handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
  handle = -1;
}

std::string deviceName(const QString& path) { return encodeFileName(path).toStdString(); }

Status waitForQuiet(modbus_t* context, const QString& path, std::chrono::microseconds quiet,
                    std::chrono::microseconds already, std::chrono::microseconds bound) {
  const int fd = modbus_get_socket(context);
  const auto deadline = Clock::now() + bound;
  long long discarded = 0;
  const auto gone = [&](int error) {
    return Error(QStringLiteral("the port '%1' went away (adapter unplugged?): %2").arg(path, lastErrorText(error)),
                 Fault::Device);
  };
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Once something came, the silence counts from then.
    const auto left = discarded == 0 ? std::max(quiet - already, std::chrono::microseconds(0)) : quiet;
    const timespec wait{static_cast<time_t>(left.count() / 1000000), static_cast<long>(left.count() % 1000000 * 1000)};
    // ppoll takes nanoseconds where poll takes whole milliseconds: 3.5 characters of 10 bits at
    // 115200 baud last only about 304 microseconds.
    const int n = ::ppoll(&p, 1, &wait, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return gone(errno);
    }
    if (n == 0) return {};
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return gone(EIO);
    unsigned char junk[256];
    const ssize_t got = ::read(fd, junk, sizeof junk);
    if (got < 0 && errno != EAGAIN && errno != EINTR) return gone(errno);
    // poll has just reported something to read, so a read of zero bytes is taken as a hung-up
    // port.
    if (got == 0) return gone(EIO);
    if (got > 0) discarded += got;
    // More than the longest frame, or for longer than the bound: no left-over
    // of a late reply, but a line that never stops.
    if (discarded > MODBUS_RTU_MAX_ADU_LENGTH || Clock::now() > deadline)
      return Error(QStringLiteral("bytes keep arriving on '%1' with no request: something floods the line "
                                  "(a faulty device, or another master)")
                       .arg(path),
                   Fault::Device);
  }
}

bool rateSupported(int baudRate) { return termiosSpeed(baudRate).has_value(); }

bool portGone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EBADF || error == ECONNRESET || error == EPIPE;
}

}  // namespace orva::bus::platform
