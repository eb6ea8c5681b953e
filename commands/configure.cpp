/*
 * Turns the typed line settings into numbers, checks them and sends them to the horn in one
 * command. configurationOf reads the four texts into a Configuration, and configure puts such
 * values into a frame for the session. The address and rate limits are tested in both, so values
 * that never were text are held to them too. Parity and stop bit go out as the codes they were
 * given.
 */
#include "commands/configure.h"

#include "base/result.h"
#include "link/protocol.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace orva {

namespace {

// Gives -1 for a character that is no digit in this base. Only ASCII digits and letters count, so
// digits of other scripts are refused.
int digitValue(QChar c, int base) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (base == 16 && u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (base == 16 && u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// Reads leading blanks, at most one sign, an optional hex prefix and then digits up to the very
// end of the text.
std::optional<std::int32_t> parseInteger(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) negative = text[i++] == QLatin1Char('-');

  int base = 10;
  // The prefix comes after the sign, so "-$10" is -16, while "$-10" fails at the '-'.
  if (i < n && (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == QLatin1Char('0') && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
    base = 16;
    i += 2;
  }

  if (i >= n) return std::nullopt;  // no digits
  std::uint64_t value = 0;
  for (; i < n; ++i) {
    const int digit = digitValue(text[i], base);
    if (digit < 0) return std::nullopt;  // anything after the digits, a trailing blank too
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so the value stays below 2^32 before the next multiplication and
    // the 64-bit sum cannot wrap, however long the text.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }

  if (base == 16) {
    // A 32-bit pattern: $FFFFFFFF is -1.
    const auto pattern = static_cast<std::uint32_t>(value);
    // The negation is done unsigned, where it wraps by rule: "-$1" becomes 0xFFFFFFFF, which is
    // -1.
    const auto result = static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    return result;
  }
  if (negative) {
    // The negative side reaches one further: "-2147483648" passes, and is negated in 64 bits
    // because 2147483648 does not fit an int32.
    if (value > 0x80000000ull) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  }
  // Decimal is no bit pattern: "4294967295" is refused here, though "$FFFFFFFF" is taken as -1.
  if (value > 0x7FFFFFFFull) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

Result<std::int32_t> parseInt(const QString& text) {
  if (const auto value = parseInteger(text)) return *value;
  return Error(QStringLiteral("'%1' is not a valid integer value").arg(text));
}


std::int32_t parityCode(const QString& text) { return protocol::parityFromCaption(text.toStdString()); }

std::int32_t stopBitCode(const QString& text) {
  return text == QLatin1String("1") ? protocol::kStopBits1 : protocol::kStopBits2;
}

// Stops at the first bad field, address before rate, so one error is told at a time.
Result<Configuration> configurationOf(const ConfigurationText& text) {
  Configuration values;
  const Result<std::int32_t> address = parseInt(text.address);
  if (!address) return address.error().within(QStringLiteral("Device Address: "));
  values.address = *address;
  if (values.address < kMinAddress || values.address > kMaxAddress) return Error(kAddressRangeError);
  const Result<std::int32_t> rate = parseInt(text.baudRate);
  if (!rate) return rate.error().within(QStringLiteral("BaudRate: "));
  values.baudRate = *rate;
  if (values.baudRate <= 0) return Error(kBaudRateError);
  values.parity = parityCode(text.parity);
  values.stopBit = stopBitCode(text.stopBits);
  return values;
}

// configure does not ask this: a positive rate off the list is still sent.
bool baudRateListed(std::int32_t rate) {
  return std::find(protocol::kBaudRates.begin(), protocol::kBaudRates.end(), rate) != protocol::kBaudRates.end();
}

QString baudRateOffListText(std::int32_t rate) {
  QStringList rates;
  for (const std::int32_t r : protocol::kBaudRates) rates << QString::number(r);
  return QStringLiteral("%1 baud is not one of the usual rates (%2): a horn set to a rate its line does not run no "
                        "longer answers there")
      .arg(rate)
      .arg(rates.join(QStringLiteral(", ")));
}

Result<HornSettings> configure(Session& s, const Configuration& values) {
  if (!s.targetReady()) return Session::notPresent();
  if (values.address < kMinAddress || values.address > kMaxAddress) return Error(kAddressRangeError);
  // A rate of zero or below (also $FFFFFFFF) would leave the horn's Modbus
  // line unusable.
  if (values.baudRate <= 0) return Error(kBaudRateError);

  using namespace protocol;
  std::vector<Session::FrameByte> frame = {{kSelectorAt, 0}, {kAddressAt, static_cast<std::uint8_t>(values.address)}};
  // The rate big-endian.
  const auto baud = static_cast<std::uint32_t>(values.baudRate);
  // Shifts of 24, 16, 8 and 0: 9600 is 0x00002580 and goes out as 00 00 25 80.
  for (int k = 0; k < 4; ++k) frame.push_back({kBaudRateAt + k, static_cast<std::uint8_t>(baud >> (24 - 8 * k))});
  frame.push_back({kParityAt, static_cast<std::uint8_t>(values.parity)});
  frame.push_back({kDataBitsAt, static_cast<std::uint8_t>(kDataBits8)});
  frame.push_back({kStopBitsAt, static_cast<std::uint8_t>(values.stopBit)});
  if (Status sent = s.sendCommand(Command::Configure, frame); !sent) return sent.error();

  // The horn does not confirm; give it time before the settings are read back.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // These are the values sent, not an answer from the horn.
  return HornSettings{values.address, values.baudRate, values.parity, protocol::kDataBits8, values.stopBit};
}

}  // namespace orva
