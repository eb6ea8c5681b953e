// parseInt on any text, against a reference written from its contract:
// leading blanks (space, tab), an optional sign, then decimal digits, or
// hexadecimal digits after "$", "x", "X", "0x" or "0X", and nothing after the
// digits. Decimal must fit a signed 32-bit value; hexadecimal is a 32-bit
// pattern, negated (modulo 2^32) after a minus sign. Anything else fails with
// "'<text>' is not a valid integer value".
#include "commands/configure.h"
#include "base/result.h"

#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::optional<std::int32_t> reference(const std::u16string& s) {
  std::size_t i = s.find_first_not_of(u" \t");
  if (i == std::u16string::npos) return std::nullopt;
  bool minus = false;
  if (s[i] == u'+' || s[i] == u'-') minus = s[i++] == u'-';
  const std::u16string rest = s.substr(i);
  const bool hex = rest.starts_with(u"$") || rest.starts_with(u"x") || rest.starts_with(u"X") ||
                   rest.starts_with(u"0x") || rest.starts_with(u"0X");
  const std::u16string digits = rest.substr(!hex ? 0 : rest[0] == u'0' ? 2 : 1);
  const std::u16string allowed = hex ? u"0123456789abcdefABCDEF" : u"0123456789";
  if (digits.empty() || digits.find_first_not_of(allowed) != std::u16string::npos) return std::nullopt;

  // Leading zeros never matter; past them, more than 10 digits are too many
  // for either base.
  const std::size_t first = digits.find_first_not_of(u'0');
  const std::u16string significant = first == std::u16string::npos ? u"" : digits.substr(first);
  if (significant.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (const char16_t c : significant) {
    const int digit = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
    value = value * (hex ? 16 : 10) + digit;
  }
  if (hex) {
    if (value > 0xFFFFFFFFLL) return std::nullopt;
    const std::uint32_t pattern = minus ? static_cast<std::uint32_t>(-value) : static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(pattern);
  }
  if (minus) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two readings of the bytes: UTF-8 text as typed, and raw UTF-16 units,
  // which reach every character and unpaired surrogates.
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  const QString texts[] = {
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
      QString::fromStdU16String(units),
  };
  for (const QString& text : texts) {
    const std::optional<std::int32_t> expected = reference(text.toStdU16String());
    const orva::Result<std::int32_t> value = orva::parseInt(text);
    if (value) {
      FUZZ_CHECK(expected.has_value());
      FUZZ_CHECK(*value == *expected);
    } else {
      FUZZ_CHECK(!expected.has_value());
      FUZZ_CHECK(value.message() == QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
  }
  return 0;
}
