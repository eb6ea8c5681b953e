// One program at a time per horn: an advisory exclusive lock on its device
// node (on Windows, a named kernel object for its device path), held for as
// long as the device is open. A second program that asks for the same horn
// is told so at once instead of mixing its reports into the first one's
// transfer. One implementation per platform: device_lock_posix.cpp,
// device_lock_windows.cpp.
#pragma once

#include "base/result.h"

#include <QString>

#include <cstdint>

namespace orva {

class DeviceLock {
 public:
  DeviceLock() = default;
  ~DeviceLock() { release(); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // Takes the lock without waiting. Fails with kDeviceInUse when another
  // program holds it, otherwise with the platform's reason.
  Status acquire(const QString& path);
  void release();
  bool held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a Windows handle
};

}  // namespace orva
