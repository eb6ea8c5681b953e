// The rates a POSIX terminal can be set to, as termios names them. A rate
// without a name here (14400, for one) cannot be set on such a port.
#pragma once

#include <termios.h>

#include <array>
#include <optional>
#include <utility>

namespace orva::bus {

inline constexpr std::array<std::pair<int, speed_t>, 25> kTermiosRates = {{
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000}, {4000000, B4000000},
}};

inline std::optional<speed_t> termiosSpeed(int baudRate) {
  for (const auto& [rate, speed] : kTermiosRates)
    if (rate == baudRate) return speed;
  return std::nullopt;
}

inline int termiosRate(speed_t speed) {
  for (const auto& [rate, s] : kTermiosRates)
    if (s == speed) return rate;
  return 0;
}

}  // namespace orva::bus
