// Writing the horn's Modbus RTU settings, and the conversion of the texts a
// technician types for them.
#pragma once

#include "base/result.h"
#include "commands/device_info.h"
#include "link/session.h"

#include <QString>

#include <cstdint>

namespace orva {

// Text to integer: leading blanks skipped, an optional sign, then decimal
// digits or hexadecimal digits after "$", "x", "X", "0x" or "0X", and nothing
// after the digits. Decimal must fit a signed 32-bit value; hexadecimal is
// taken as a 32-bit pattern. Fails with "'<text>' is not a valid integer
// value" otherwise.
Result<std::int32_t> parseInt(const QString& text);

// The settings as the window's fields hold them.
struct ConfigurationText {
  QString address;
  QString baudRate;
  QString parity;    // "None" 0, "Even" 3, anything else 1
  QString stopBits;  // "1" 0, anything else 1
};

// The settings as values: parity and stop bits as the horn's codes.
struct Configuration {
  std::int32_t address = 1;
  std::int32_t baudRate = 115200;
  std::int32_t parity = 0;
  std::int32_t stopBit = 0;
};

inline constexpr int kMinAddress = 1;
inline constexpr int kMaxAddress = 247;
inline const QString kAddressRangeError =
    QStringLiteral("Device Address range must be %1 ~ %2").arg(kMinAddress).arg(kMaxAddress);
inline const QString kBaudRateError = QStringLiteral("BaudRate must be greater than 0");

// The horn takes any rate above zero, but a rate off the offered list
// (protocol::kBaudRates) is most often a typo, and a horn set to a rate its
// line does not run no longer answers there: such a rate is set only when
// asked for twice (the window asks, the command line wants --any-baud).
bool baudRateListed(std::int32_t rate);
// "96000 baud is not one of the usual rates (300, 600, ..., 115200): a horn
// set to a rate its line does not run no longer answers there"
QString baudRateOffListText(std::int32_t rate);


std::int32_t parityCode(const QString& text);
std::int32_t stopBitCode(const QString& text);

// Checks the values and sends them with command 0x36 (8 data bits always),
// then waits 200 ms so that the horn has taken them before it is asked
// again; returns the settings the frame carried. Any rate above zero is
// sent; the horn knows which it can run. Fails with Fault::NoTarget when no
// horn can take it (nothing done); with Fault::Input and kAddressRangeError
// or kBaudRateError for a value out of range (nothing sent); with
// Fault::Device and the platform's reason when the write failed.
Result<HornSettings> configure(Session& session, const Configuration& values);
// The window's texts as values, checked as configure() checks them: a text
// that is no integer is named by its field ("BaudRate: '96OO' is not a
// valid integer value").
Result<Configuration> configurationOf(const ConfigurationText& text);

}  // namespace orva
