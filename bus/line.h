// The settings of a Modbus RTU line: rate, parity and stop bits (always 8
// data bits), their texts, and the time a character takes on the wire.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace orva::bus {

struct LineSettings {
  int baudRate = 19200;
  char parity = 'E';  // 'N', 'E' or 'O', as libmodbus names them
  int stopBits = 1;   // 1 or 2

  // Start bit, 8 data bits, parity bit, stop bits.
  int bitsPerCharacter() const { return 1 + 8 + (parity == 'N' ? 0 : 1) + stopBits; }
  // One character on the wire; n of them.
  std::chrono::microseconds characters(double n) const;
  bool operator==(const LineSettings&) const = default;
};

// "9600 8E1".
QString lineText(const LineSettings& line);
// "none", "even", "odd", and back.
QString parityWord(char parity);
std::optional<char> parityFromWord(const QString& word);

// A simulated line (a pseudo-terminal standing in for an RS-485 adapter)
// cannot see the parity a port was set to: the pseudo-terminal driver keeps
// the rate and the stop bits but clears the parity flag. A simulated line in
// this process listens here for what the port layer set on its device; on a
// real port nobody listens. The device is named by its canonical path.
using LineListener = std::function<void(const LineSettings&)>;
// Returns a number for stopListening.
int listenToLine(const std::string& canonicalDevice, LineListener listener);
void stopListening(int id);
// Called by the port layer after it set the line of device.
void announceLine(const QString& device, const LineSettings& line);

}  // namespace orva::bus
