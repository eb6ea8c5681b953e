// The options of one simulated horn, without Qt: the part of
// --simulate=KEY=VALUE,... that a horn behind a real kernel device
// (uhid-horn, gadget-horn) takes as well. The tool's own parser (options.h)
// hands every key it does not know itself to this one.
#pragma once

#include "sim/horn.h"

#include <functional>
#include <optional>
#include <string>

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
};

// One KEY or KEY=VALUE item, both trimmed, with the value checks every
// option uses.
struct OptionItem {
  std::string key;
  std::optional<std::string> value;  // absent for a bare KEY

  // The value as a decimal or 0x-prefixed hexadecimal number in [low, high].
  std::optional<long long> number(long long low, long long high) const;
  // A bare KEY, 1 or yes is true; 0 or no is false.
  std::optional<bool> flag() const;
};

enum class OptionUse { Taken, Unknown, BadValue };

// Parses "KEY=VALUE,KEY,..." (may be empty). Keys other than the horn's own
// go to other, when given. On error returns nullopt and sets error to one
// line naming the bad option.
std::optional<HornOptions> parseHornOptions(const std::string& text, std::string* error,
                                            const std::function<OptionUse(const OptionItem&)>& other = {});

}  // namespace orva::sim
