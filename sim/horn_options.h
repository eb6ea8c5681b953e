// The options of one simulated horn, without Qt: the part of
// --simulate=KEY=VALUE,... that a horn behind a real kernel device
// (uhid-horn, gadget-horn) takes as well. The tool's own parser (options.h)
// hands every key it does not know itself to this one.
#pragma once

#include "sim/horn.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orva::sim {

struct HornOptions {
  HornOptions();
  HornState horn;        // the state the horn starts with
  int inputLength = 65;  // report lengths, report ID included
  int outputLength = 65;
  bool replies = true;   // false: the horn never answers
  int dropAfter = -1;    // the horn leaves the bus after this many output reports
  int replyLength = 0;   // > 0: information replies cut to this many bytes
  std::string productName = "ORVA Horn HID";
  // After a valid image and "Jump Loader": the firmware version and the
  // device type the horn reports from then on (unchanged when not given).
  std::optional<std::array<std::uint8_t, 2>> firmwareAfter;
  std::optional<std::uint8_t> deviceTypeAfter;
  // > 0: the horn starts in the middle of a transfer (its sender gone),
  // still expecting this many data reports.
  int pendingReports = 0;
};

// The horn these options describe, as it starts.
Horn makeHorn(const HornOptions& options);

// Items may name one horn of several: "2:noreply" is noreply for the second
// horn only, applied after the items for every horn.
inline constexpr int kMaxHornNumber = 32;
// parseHornOptions' hornNumber: a program with one horn, where numbered
// items are unknown options.
inline constexpr int kSingleHorn = -1;

// One KEY or KEY=VALUE item, both trimmed, with the value checks every
// option uses.
struct OptionItem {
  std::string key;                   // without the horn's number
  std::optional<std::string> value;  // absent for a bare KEY
  int horn = 0;                      // N of an item "N:KEY"; 0 for every horn

  // The value as a decimal or 0x-prefixed hexadecimal number in [low, high].
  std::optional<long long> number(long long low, long long high) const;
  // A bare KEY, 1 or yes is true; 0 or no is false.
  std::optional<bool> flag() const;
};

enum class OptionUse { Taken, Unknown, BadValue };

// One option, as the parsers check it and --help shows it: the one place of
// its key, its value's form, the range of a number, and what it does.
struct OptionSpec {
  const char* key;
  const char* value;  // "N", "MM.mm", ...; empty for a bare KEY
  long long low = 0, high = -1;  // a number's range; none when low > high
  const char* help = "";  // "{range}" in it stands for "low..high"
  bool wholeBus = false;  // of the bus or the run: no item "N:KEY" for one horn
};

// Every simulation option, the horn's own and the bus's, in the order
// --help lists them.
const std::vector<OptionSpec>& optionSpecs();
// The option of this key; every key the parsers take is in the table.
const OptionSpec& optionSpec(const std::string& key);
// The help lines, "  KEY=VALUE       what it does (low..high)".
std::string optionsHelpText();

// Parses "KEY=VALUE,KEY,N:KEY=VALUE,..." (may be empty) into the options of
// horn hornNumber (1..kMaxHornNumber): the items for every horn, then its own. With
// hornNumber 0 the numbered items are checked but not applied; with
// kSingleHorn they are unknown options. Keys other than the horn's own go to
// other, when given, with the item's horn number. On error returns nullopt
// and sets error to one line naming the bad option.
std::optional<HornOptions> parseHornOptions(const std::string& text, std::string* error,
                                            const std::function<OptionUse(const OptionItem&)>& other = {},
                                            int hornNumber = kSingleHorn);

}  // namespace orva::sim
