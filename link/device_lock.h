// One program at a time per horn: an advisory exclusive lock on its device
// node (on Windows, a named kernel object for its device path), held for as
// long as the device is open. A second program that asks
// for the same horn is told so at once instead of mixing its reports into
// the first one's transfer.
#pragma once

#include <QString>

namespace orva {

class DeviceLock {
 public:
  DeviceLock() = default;
  ~DeviceLock() { release(); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // Takes the lock without waiting. Empty text on success; kDeviceInUse when
  // another program holds it; otherwise the platform's reason.
  QString acquire(const QString& path);
  void release();
#ifdef _WIN32
  bool held() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
#else
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
#endif
};

}  // namespace orva
