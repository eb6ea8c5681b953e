#include "link/device_lock.h"

#include "base/windows_error.h"
#include "link/hid_platform.h"

#include <QCryptographicHash>

#include <windows.h>

namespace orva {

// Windows has no advisory lock on a device. Every program of ours that opens
// a horn creates an event named after the horn's device path (case folded, as
// Windows compares paths) and keeps it while the horn is open; the event
// lives as long as one handle to it does, so it also goes when a program
// dies. Finding it already there means another program has the horn.
Status DeviceLock::acquire(const QString& path) {
  if (held()) return {};
  const QByteArray digest = QCryptographicHash::hash(path.toCaseFolded().toUtf8(), QCryptographicHash::Sha256).toHex();
  const std::wstring name = (QStringLiteral("Global\\orva-usb-horn-") + QString::fromLatin1(digest)).toStdWString();
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (!handle) return Error(windowsErrorText(GetLastError()), Fault::Device);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return Error(kDeviceInUse, Fault::InUse);
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return {};
}

void DeviceLock::release() {
  if (held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace orva
