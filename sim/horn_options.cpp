/*
 * Turns the text of the simulation options into a HornOptions, and that into a Horn.
 * parseHornOptions splits the text into items, puts those for every horn before the numbered ones,
 * and offers each to applyHornOption and then to the caller's own handler if the key is not known
 * here. One table holds each option's key, number range and help, and both the range checks and
 * the help text read it. A new option therefore needs a row in the table as well as a branch that
 * takes its key.
 */
#include "sim/horn_options.h"

#include "orva_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace orva::sim {

namespace {

// Text of nothing but white space gives an empty string. The casts are needed because isspace is
// undefined for a negative char.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Digits of the base only, after an optional sign; the whole text.
std::optional<long long> toInteger(const std::string& text, int base) {
  std::size_t at = 0;
  bool negative = false;
  // One sign is taken here and no more: from_chars accepts none for an unsigned number, so "--5"
  // and "+-5" fail below.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return std::nullopt;
  unsigned long long magnitude = 0;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, magnitude, base);
  // Stopping short of the end is an error too, so "12x" is refused rather than read as 12. A
  // magnitude beyond 64 bits comes back as an error code.
  if (error != std::errc() || end != last) return std::nullopt;
  constexpr unsigned long long kMax = 9223372036854775807ULL;
  // The negative side reaches one further than the positive one, to -9223372036854775808.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<long long>(magnitude);
  // The lowest value has no positive counterpart in long long, so it is built as -kMax - 1 instead
  // of by negation.
  return magnitude == kMax + 1 ? -static_cast<long long>(kMax) - 1 : -static_cast<long long>(magnitude);
}

// Signs are refused here because toInteger would take them; what remains cannot be negative, so
// only the upper bound is tested. "A" and "0A" both give 10, "100" is 256 and fails.
std::optional<unsigned> toHexByte(const std::string& text) {
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  const auto n = toInteger(text, 16);
  if (!n || *n > 255) return std::nullopt;
  return static_cast<unsigned>(*n);
}

// "MM.mm": two hexadecimal bytes.
std::optional<std::array<std::uint8_t, 2>> toVersion(const std::string& value) {
  const std::size_t dot = value.find('.');
  // Exactly one dot is allowed. "01.0A" gives {1, 10}; "1." fails because toHexByte refuses the
  // empty half.
  if (dot == std::string::npos || value.find('.', dot + 1) != std::string::npos) return std::nullopt;
  const auto major = toHexByte(value.substr(0, dot));
  const auto minor = toHexByte(value.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(*major), static_cast<std::uint8_t>(*minor)};
}

// The horn number of "N:KEY", 1..kMaxHornNumber; 0 without one; -1 for a number out of range.
int hornNumberOf(std::string& key) {
  // The key is changed in place, but only on success: "2: noreply" returns 2 and leaves "noreply",
  // while a bad number leaves the key whole.
  const std::size_t colon = key.find(':');
  if (colon == std::string::npos) return 0;
  const std::string digits = trimmed(key.substr(0, colon));
  const auto n = digits.empty() || digits[0] == '+' || digits[0] == '-' ? std::nullopt : toInteger(digits, 10);
  // "0:KEY" is refused like any number out of range, which keeps 0 free to mean every horn.
  if (!n || *n < 1 || *n > kMaxHornNumber) return -1;
  key = trimmed(key.substr(colon + 1));
  return static_cast<int>(*n);
}

// The value of item as a number in its option's range.
std::optional<long long> numberOf(const OptionItem& item) {
  // A key that is not in the table gets an empty range here, so its value is refused whatever it
  // is.
  const OptionSpec& spec = optionSpec(item.key);
  return item.number(spec.low, spec.high);
}

// Unknown means only that the key is not handled here, and lets the caller try its own handler;
// BadValue ends the parse. A field may already be partly written by then, as with a signature
// whose last digits are bad, but the parser discards the options on failure.
OptionUse applyHornOption(const OptionItem& item, HornOptions& o) {
  const std::string& key = item.key;
  const std::string value = item.value.value_or("");
  const auto byte = [&](std::uint8_t& field) {
    const auto n = numberOf(item);
    if (!n) return OptionUse::BadValue;
    // The cast loses nothing as long as the table keeps these options within 0..255.
    field = static_cast<std::uint8_t>(*n);
    return OptionUse::Taken;
  };
  if (key == "address") return byte(o.horn.address);
  if (key == "parity") return byte(o.horn.parity);
  if (key == "databits") return byte(o.horn.dataBits);
  if (key == "stopbits") return byte(o.horn.stopBits);
  if (key == "baud") {
    const auto n = numberOf(item);
    if (!n) return OptionUse::BadValue;
    // The table also admits negative rates, which wrap to 32 bits: -1 is stored as 4294967295, the
    // same as when that number is given.
    o.horn.baudRate = static_cast<std::uint32_t>(*n);
  } else if (key == "fw" || key == "fwafter") {
    const auto version = toVersion(value);
    if (!version) return OptionUse::BadValue;
    if (key == "fwafter") {
      o.firmwareAfter = version;
    } else {
      o.horn.firmwareMajor = (*version)[0];
      o.horn.firmwareMinor = (*version)[1];
    }
  } else if (key == "type" || key == "typeafter") {
    // Checked before either target is touched, since emplace() already sets deviceTypeAfter. The
    // conditional evaluates just the chosen side, so "type" leaves deviceTypeAfter alone.
    const auto type = toHexByte(value);
    if (!type) return OptionUse::BadValue;
    (key == "type" ? o.horn.deviceType : o.deviceTypeAfter.emplace()) = static_cast<std::uint8_t>(*type);
  } else if (key == "signature") {
    // With the length fixed at 8, every substr below yields two characters: "A1B2C3D4" gives A1,
    // B2, C3, D4.
    if (value.size() != 8) return OptionUse::BadValue;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto b = toHexByte(value.substr(2 * k, 2));
      if (!b) return OptionUse::BadValue;
      o.horn.signature[k] = static_cast<std::uint8_t>(*b);
    }
  } else if (key == "noreply") {
    const auto f = item.flag();
    if (!f) return OptionUse::BadValue;
    // The option is the inverse of the field, and noreply=0 turns answers back on:
    // "noreply,3:noreply=0" silences every horn but the third.
    o.replies = !*f;
  } else if (key == "inlen" || key == "outlen") {
    const auto n = numberOf(item);
    if (!n) return OptionUse::BadValue;
    (key == "inlen" ? o.inputLength : o.outputLength) = static_cast<int>(*n);
  } else if (key == "replylen") {
    const auto n = numberOf(item);
    if (!n) return OptionUse::BadValue;
    o.replyLength = static_cast<int>(*n);
  } else if (key == "drop") {
    const auto n = numberOf(item);
    if (!n) return OptionUse::BadValue;
    // The default of -1 lies outside the option's range, so drop=0 stays distinct from not giving
    // the option.
    o.dropAfter = static_cast<int>(*n);
  } else if (key == "pending") {
    const auto n = numberOf(item);
    if (!n) return OptionUse::BadValue;
    o.pendingReports = static_cast<int>(*n);
  } else if (key == "product") {
    o.productName = value;
  } else {
    return OptionUse::Unknown;
  }
  return OptionUse::Taken;
}

}  // namespace

// Built on the first call and kept for the whole run, so references to its rows stay valid. Rows
// with the range 0, -1 accept no number at all. The wholeBus mark only feeds the help text; the
// parser of the bus's keys refuses numbered items by itself, so the two must be kept in step.
const std::vector<OptionSpec>& optionSpecs() {
  static const std::vector<OptionSpec> specs = {
      {"horns", "N", 0, kMaxHornNumber, "simulated horns on the bus (default 1, {range})", true},
      {"unrelated", "N", 0, 16, "other HID devices, every other one without a product name ({range})", true},
      {"address", "N", 0, 255, "Modbus address the horn reports ({range})"},
      {"baud", "N", -2147483648LL, 4294967295LL, "baud rate the horn reports"},
      {"parity", "N", 0, 255, "parity code (0 none, 1 odd, 3 even)"},
      {"databits", "N", 0, 255, "data-bits code (3 for 8 bits)"},
      {"stopbits", "N", 0, 255, "stop-bits code (0 one, 1 two)"},
      {"fw", "MM.mm", 0, -1, "firmware version, two hex bytes (e.g. 01.0A)"},
      {"type", "HH", 0, -1, "device type byte in hex (A1 is the horn)"},
      {"signature", "HEX8", 0, -1, "reply signature, 8 hex digits (a wrong one is ignored by the tool)"},
      {"noreply", "", 0, -1, "the horn never answers"},
      {"inlen", "N", 1, 4096, "input report length, report ID included (default 65)"},
      {"outlen", "N", 1, 4096, "output report length, report ID included (default 65)"},
      {"replylen", "N", 1, 4096, "the information reply is cut to N bytes, report ID included"},
      {"drop", "N", 0, 1LL << 30, "the horn drops off the bus after N output reports"},
      {"pending", "N", 0, 1LL << 20,
       "the horn starts in the middle of an interrupted transfer, expecting N more data reports"},
      {"openfail", "", 0, -1, "the horn cannot be opened (as with missing permissions)"},
      {"inuse", "", 0, -1, "another program holds the horn"},
      {"product", "TEXT", 0, -1, "the horn's product string (empty for none)"},
      {"report", "", 0, -1, "at the end of the run, print each horn's state to standard error", true},
      {"fwafter", "MM.mm", 0, -1,
       "the firmware version the horn reports after a valid image and \"Jump Loader\""},
      {"typeafter", "HH", 0, -1, "the device type it reports after that (another type: a wrong image)"},
      {"restart", "MS", 0, 600000,
       "after a valid image and \"Jump Loader\" the horn leaves the bus and returns\n"
       "after MS milliseconds ({range}; without it, it restarts on the bus)"},
      {"pace", "US", 0, 1000000,
       "each output report takes US microseconds on the wire, on a frame clock\n"
       "({range}; pace=1000 as a full-speed interrupt endpoint); pace=trace: a replay\n"
       "keeps the trace's own pace"},
      {"serial", "TEXT", 0, -1, "the horns' USB serial number (default SIM0001, SIM0002, ...; empty for none)"},
#ifdef _WIN32
      {"bus", "PATH", 0, -1, "the horns' RS-485 side on a pseudo-terminal: not on Windows, which has none", true},
#else
      {"bus", "PATH", 0, -1,
       "the horns' RS-485 side: a pseudo-terminal, PATH a symlink to it, every horn\n"
       "a Modbus RTU slave at its address and line settings", true},
#endif
      {"busexception", "", 0, -1, "on the bus the horn answers every request with an exception"},
      {"busmute", "", 0, -1, "on the bus the horn never answers"},
      {"buslate", "MS", 0, 60000, "on the bus the horn answers MS milliseconds late ({range})"},
      {"busignorenext", "", 0, -1,
       "on the bus the horn reads the line as libmodbus's own server: frames by their\n"
       "lengths, not the silence; after a request for another address the next bytes as\n"
       "that slave's reply by a reply's length rule, and the rest as the next frame"},
      {"busunplug", "N", 0, 1LL << 30, "the bus's adapter goes away after N requests ({range})", true},
      {"busflood", "", 0, -1, "something floods the bus with bytes without end", true},
      {"nohid", "", 0, -1, "the system's HID interface cannot be used: every scan fails", true},
      {"replay", "TRACE", 0, -1,
       "the horn plays back a trace (--trace, with --trace-times for pace=trace): it answers\n"
       "as the horn in it did, and the first report that departs from it ends the replay", true},
  };
  return specs;
}

// The fallback is static because a reference to it is returned; its empty range makes
// OptionItem::number refuse every value.
const OptionSpec& optionSpec(const std::string& key) {
  for (const OptionSpec& spec : optionSpecs())
    if (key == spec.key) return spec;
  static const OptionSpec none{"", "", 0, -1};
  return none;
}

std::string optionsHelpText() {
  std::string text;
  for (const OptionSpec& spec : optionSpecs()) {
    std::string name = spec.key;
    if (*spec.value) name += std::string("=") + spec.value;
    std::string help = spec.help;
    // Just the first "{range}" in a help text is replaced, for example by "0..255"; the 7 is its
    // length.
    if (const std::size_t at = help.find("{range}"); at != std::string::npos)
      help.replace(at, 7, std::to_string(spec.low) + ".." + std::to_string(spec.high));
    // Continuation lines line up under the first.
    for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
      help.insert(at + 1, std::string(18, ' ')), at += 18;
    // Names are padded to 16 columns, and a longer one still gets one space. With the two leading
    // spaces the help starts at column 18, the indent given to continuation lines above; change
    // them together.
    name.resize(std::max<std::size_t>(name.size() + 1, 16), ' ');
    text += "  " + name + help + "\n";
  }
  std::string whole;
  for (const OptionSpec& spec : optionSpecs())
    if (spec.wholeBus) whole += std::string(whole.empty() ? "" : ", ") + spec.key;
  text += "  N:KEY=VALUE     an option for horn N only (1.." + std::to_string(kMaxHornNumber) + "), e.g. 2:noreply; not " +
          whole + "\n";
  return text;
}

// A horn without options thus answers with the signature from the settings instead of HornState's
// zeros; the signature option overwrites it.
HornOptions::HornOptions() { horn.signature = settings::ReplySignature; }

Horn makeHorn(const HornOptions& options) {
  Horn horn(options.horn);
  horn.replies = options.replies;
  horn.replyLength = options.replyLength;
  horn.firmwareAfter = options.firmwareAfter;
  horn.deviceTypeAfter = options.deviceTypeAfter;
  if (options.pendingReports > 0) {
    // One byte of each report is its ID, and the floor of 1 covers outlen=1. With pending=3 and
    // 65-byte reports the announced length is 3 * 64 = 192. At the upper limits of both options it
    // is 1048576 * 4095 = 4293918720, which still fits 32 bits; raising either limit could
    // overflow it.
    const auto payload = static_cast<std::uint32_t>(std::max(options.outputLength - 1, 1));
    horn.transfer.blocks = horn.transfer.blocksLeft = static_cast<std::uint32_t>(options.pendingReports);
    horn.transfer.length = horn.transfer.blocks * payload;
  }
  return horn;
}

std::optional<long long> OptionItem::number(long long low, long long high) const {
  if (!value) return std::nullopt;
  // The prefix is cut off because from_chars does not accept it. "0x10" is 16, "010" is decimal
  // 10, and "-0x10" fails since the prefix must come first.
  const bool hex = value->size() >= 2 && (*value)[0] == '0' && ((*value)[1] == 'x' || (*value)[1] == 'X');
  const auto n = hex ? toInteger(value->substr(2), 16) : toInteger(*value, 10);
  if (!n || *n < low || *n > high) return std::nullopt;
  return n;
}

std::optional<bool> OptionItem::flag() const {
  // An absent value counts as true but an empty one does not: "noreply" is valid, "noreply=" is
  // not. Case matters as well.
  if (!value || *value == "1" || *value == "yes") return true;
  if (*value == "0" || *value == "no") return false;
  return std::nullopt;
}

std::optional<HornOptions> parseHornOptions(const std::string& text, std::string* error,
                                            const std::function<OptionUse(const OptionItem&)>& other,
                                            int hornNumber) {
  struct Named {
    OptionItem item;
    std::string name;  // as given, with the horn's number
  };
  std::vector<Named> items;
  std::size_t start = 0;
  // The bound is inclusive so that empty text and a trailing comma end in an empty item, skipped
  // below; start then moves past the end and stops the loop.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string raw = text.substr(start, comma - start);
    start = comma + 1;
    if (raw.empty()) continue;
    // Splitting at the first '=' leaves later ones in the value: "product=a=b" names the product
    // "a=b". A comma cannot be part of a value.
    const std::size_t eq = raw.find('=');
    Named n;
    n.item.key = trimmed(raw.substr(0, eq));
    // Copied before hornNumberOf strips the number, so that an error message shows the item as it
    // was typed.
    n.name = n.item.key;
    if (eq != std::string::npos) n.item.value = trimmed(raw.substr(eq + 1));
    n.item.horn = hornNumberOf(n.item.key);
    items.push_back(std::move(n));
  }
  // The items for every horn first, then those for one.
  std::stable_partition(items.begin(), items.end(), [](const Named& n) { return n.item.horn == 0; });

  HornOptions options;
  HornOptions elsewhere;  // where the items of the other horns are checked
  // The order within each group is kept, so the last of several equal keys wins. For horn 2,
  // "2:address=7,address=1" still gives 7, as its own item comes after the general one.
  for (const auto& [item, name] : items) {
    // Items with a bad horn number, and all numbered ones under kSingleHorn, skip the block below
    // and are reported as unknown.
    OptionUse use = OptionUse::Unknown;
    if (item.horn == 0 || (item.horn > 0 && hornNumber != kSingleHorn)) {
      // Items numbered for every other horn are applied to a scratch copy:
      // checked all the same.
      use = applyHornOption(item, item.horn == 0 || item.horn == hornNumber ? options : elsewhere);
      if (use == OptionUse::Unknown && other) use = other(item);
    }
    if (use == OptionUse::Taken) continue;
    if (error) {
      *error = use == OptionUse::Unknown
                   ? "unknown simulation option '" + name + "'"
                   : "bad value '" + item.value.value_or("") + "' for simulation option '" + name + "'";
    }
    // The first bad item ends the parse. Whatever other has already stored is not undone, so its
    // caller must discard that on failure.
    return std::nullopt;
  }
  return options;
}

}  // namespace orva::sim
