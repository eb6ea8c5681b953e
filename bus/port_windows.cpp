#include "bus/port_platform.h"

#include "base/windows_error.h"

#include <windows.h>

#include <thread>

namespace orva::bus::platform {

QString lastErrorText(int error) {
  if (error >= MODBUS_ENOBASE) return QString::fromLocal8Bit(modbus_strerror(error));
  return windowsErrorText(GetLastError());
}

// "COM3" as "\\.\COM3": the form that reaches COM10 and above too.
std::string deviceName(const QString& path) {
  if (path.startsWith(QLatin1String("\\\\"))) return path.toStdString();
  return "\\\\.\\" + path.toStdString();
}

// A COM port opened without sharing is held: a second program's CreateFile
// fails with ERROR_ACCESS_DENIED. The port is opened here to tell the
// reasons apart, then closed again for libmodbus to open it.
Status lockPort(const QString& path, std::intptr_t& handle) {
  const std::string name = deviceName(path);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return Error(QStringLiteral("cannot open the port '%1': no such port").arg(path), Fault::NoTarget);
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
      return Error(QStringLiteral("the port '%1' is in use by another program").arg(path), Fault::Device);
    return Error(QStringLiteral("cannot open the port '%1': %2").arg(path, windowsErrorText(error)), Fault::Device);
  }
  CloseHandle(h);
  handle = -1;
  return {};
}

void unlockPort(std::intptr_t& handle) { handle = -1; }

Status waitForQuiet(modbus_t* context, const QString&, std::chrono::microseconds quiet, std::chrono::microseconds already,
                    std::chrono::microseconds) {
  if (quiet > already) std::this_thread::sleep_for(quiet - already);
  modbus_flush(context);
  return {};
}

bool rateSupported(int baudRate) {
  switch (baudRate) {
    case 110: case 300: case 600: case 1200: case 2400: case 4800: case 9600: case 14400: case 19200:
    case 38400: case 57600: case 115200: case 230400: case 250000: case 460800: case 500000: case 921600:
    case 1000000:
      return true;
    default:
      return false;
  }
}

bool portGone(int) { return false; }

}  // namespace orva::bus::platform
