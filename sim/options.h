// Options of the simulated horn, as given on the command line:
// --simulate=KEY=VALUE,KEY=VALUE,...
#pragma once

#include "sim/horn.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace orva::sim {

struct Options {
  HornState horn;            // state every simulated horn starts with
  int horns = 1;             // targets on the bus
  int unrelated = 0;         // other HID devices, every other one without a product name
  int inputLength = 65;      // report lengths of the horns, report ID included
  int outputLength = 65;
  bool replies = true;       // false: the horns never answer
  int replyLength = 0;       // > 0: information replies cut to this many bytes
  int dropAfter = -1;        // the horns drop off the bus after this many output reports
  bool openFails = false;    // the horns cannot be opened (as with missing permissions)
  bool inUse = false;        // another program holds the horns
  bool report = false;       // at the end of the run, print each horn's state to standard error
  QString productName = QStringLiteral("ORVA Horn HID");
  // After a valid image and "Jump Loader" the horns report this firmware
  // version and device type (unchanged when not given).
  std::optional<std::array<std::uint8_t, 2>> firmwareAfter;
  std::optional<std::uint8_t> deviceTypeAfter;
  int restartMs = -1;        // >= 0: after a valid image and "Jump Loader" the horn leaves the bus for this long
  int paceUs = 0;            // > 0: each output report takes this long on the wire, on a frame clock
  std::optional<QString> serial;  // the horns' USB serial number; by default SIM0001, SIM0002, ...
  QString text;              // the text parsed, for the items that name one horn

  // The options of horn number (1..8): these with its own items applied.
  Options forHorn(int number) const;
  // Its USB serial number.
  QString serialOf(int number) const;
};

// Parses the text after "--simulate=" (may be empty). On error returns
// nullopt and sets error to one line naming the bad option.
std::optional<Options> parseOptions(const QString& text, QString* error);

// The help text for the options, for --help and the README.
QString optionsHelp();

}  // namespace orva::sim
