// What the port needs of its platform: one implementation per platform,
// port_posix.cpp and port_windows.cpp.
#pragma once

#include "base/result.h"

#include <modbus.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <string>

namespace orva::bus::platform {

// Opens the port to hold its lock for as long as the handle lives; fails as
// Port::open says.
Status lockPort(const QString& path, std::intptr_t& handle);
void unlockPort(std::intptr_t& handle);
// The name libmodbus opens.
std::string deviceName(const QString& path);
// The reason of the last failure of libmodbus or the system.
QString lastErrorText(int error);
// Waits until nothing has come in for quiet, of which the line has been
// quiet for `already` (nothing is waiting to be read), reading away what
// comes; fails when bytes keep coming for longer than bound, or the port
// fails.
Status waitForQuiet(modbus_t* context, const QString& path, std::chrono::microseconds quiet,
                    std::chrono::microseconds already, std::chrono::microseconds bound);
// libmodbus can set this rate on this platform's ports (it takes any other
// rate as 9600).
bool rateSupported(int baudRate);
// The error is that of a port that went away (an adapter unplugged).
bool portGone(int error);

}  // namespace orva::bus::platform
