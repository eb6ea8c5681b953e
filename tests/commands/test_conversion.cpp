// Text to integer, as the settings fields are read.
#include "commands/configure.h"
#include "base/result.h"

#include <gtest/gtest.h>

#include <optional>

namespace orva {
namespace {

// Checks how the texts of the settings fields become numbers. Each row of the table pairs a text
// with the integer parseInt must give, or with nullopt where it must refuse the text with a
// message that quotes it. A separate test covers the parity and stop bit texts, which are matched
// exactly and have no error result.
struct Conversion {
  const char* text;
  std::optional<std::int32_t> value;  // nullopt: not an integer
};

class StrToIntTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(StrToIntTest, ConvertsOrNamesTheText) {
  const Conversion& c = GetParam();
  const QString text = QString::fromUtf8(c.text);
  const Result<std::int32_t> value = parseInt(text);
  // An accepted text ends the test here; what follows holds for refused texts only.
  if (c.value) {
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, *c.value) << c.text;
    return;
  }
  ASSERT_FALSE(value) << "'" << c.text << "' was accepted";
  EXPECT_EQ(value.message(), "'" + text + "' is not a valid integer value");
}

// Blanks are skipped in front but refused behind, and a sign goes before the hex prefix: " -$10"
// is -16. Hex digits fill a 32-bit pattern, so $FFFFFFFF is -1, while $100000000 needs a 33rd bit
// and is refused. Decimal texts must fit the signed range, so 2147483648 is refused although
// $80000000 is not.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToIntTest,
    ::testing::Values(Conversion{"17", 17}, Conversion{"  17", 17}, Conversion{"\t9600", 9600},
                      Conversion{"+5", 5}, Conversion{"-5", -5}, Conversion{"007", 7},
                      Conversion{"2147483647", 2147483647}, Conversion{"-2147483648", INT32_MIN},
                      Conversion{"$F7", 247}, Conversion{"$f7", 247}, Conversion{"xF7", 247}, Conversion{"XF7", 247},
                      Conversion{"0xF7", 247}, Conversion{"0XF7", 247}, Conversion{" -$10", -16},
                      Conversion{"$FFFFFFFF", -1}, Conversion{"$80000000", INT32_MIN}, Conversion{"0", 0},
                      // not integers
                      Conversion{"", std::nullopt}, Conversion{"   ", std::nullopt}, Conversion{"17 ", std::nullopt},
                      Conversion{"1 7", std::nullopt}, Conversion{"abc", std::nullopt}, Conversion{"-", std::nullopt},
                      Conversion{"$", std::nullopt}, Conversion{"0x", std::nullopt}, Conversion{"$G1", std::nullopt},
                      Conversion{"12a", std::nullopt}, Conversion{"2147483648", std::nullopt},
                      Conversion{"-2147483649", std::nullopt}, Conversion{"$100000000", std::nullopt},
                      Conversion{"--1", std::nullopt}, Conversion{"1.5", std::nullopt},
                      Conversion{"\xD9\xA3", std::nullopt}));  // an Arabic-Indic digit is no decimal digit here

TEST(ParameterCodes, ExactCaseSensitiveTexts) {
  EXPECT_EQ(parityCode("None"), 0);
  EXPECT_EQ(parityCode("Even"), 3);
  EXPECT_EQ(parityCode("Odd"), 1);
  // A text that matches no name exactly, be it in another case or empty, gets the same code as
  // "Odd".
  EXPECT_EQ(parityCode("even"), 1);
  EXPECT_EQ(parityCode(""), 1);
  EXPECT_EQ(stopBitCode("1"), 0);
  EXPECT_EQ(stopBitCode("2"), 1);
  EXPECT_EQ(stopBitCode(" 1"), 1);
}

}  // namespace
}  // namespace orva
