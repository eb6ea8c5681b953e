// Options of the simulated horn, as given on the command line:
// --simulate=KEY=VALUE,KEY=VALUE,...
#pragma once

#include "base/result.h"
#include "sim/bus_line.h"
#include "sim/horn_options.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace orva::sim {

struct Options {
  HornOptions device;        // every simulated horn's device side as it starts
  int horns = 1;             // targets on the bus
  int unrelated = 0;         // other HID devices, every other one without a product name
  bool openFails = false;    // the horns cannot be opened (as with missing permissions)
  bool inUse = false;        // another program holds the horns
  bool report = false;       // at the end of the run, print each horn's state to standard error
  int restartMs = -1;        // >= 0: after a valid image and "Jump Loader" the horn leaves the bus for this long
  int paceUs = 0;            // > 0: each output report takes this long on the wire, on a frame clock
  std::optional<QString> serial;  // the horns' USB serial number; by default SIM0001, SIM0002, ...
  QString busPath;           // not empty: the horns' RS-485 side on a pseudo-terminal, this a symlink to it
  int busUnplugAfter = -1;   // >= 0: the bus's adapter goes away after this many requests
  bool busFlood = false;     // something floods the bus
  bool noHid = false;        // the system's HID interface cannot be used: every scan fails
  QString replayPath;        // not empty: the horn plays back this trace
  bool paceTrace = false;    // the replay keeps the trace's own pace
  BusSlave busSlave;         // how the horn behaves on the bus
  QString text;              // the text parsed, for the items that name one horn

  // The options of horn number (1..kMaxHornNumber): these with its own items applied.
  Options forHorn(int number) const;
  // Its USB serial number.
  QString serialOf(int number) const;
};

// Parses the text after "--simulate=" (may be empty). The error is one line
// naming the bad option.
Result<Options> parseOptions(const QString& text);

// The help text for the options, for --help and the README.
QString optionsHelp();

}  // namespace orva::sim
