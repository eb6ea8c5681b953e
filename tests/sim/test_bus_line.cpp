// What a receiver at one line makes of characters sent at another: the
// simulated bus's model of a UART.
#include "sim/bus_line.h"

#include <gtest/gtest.h>

namespace orva {
namespace {

using bus::LineSettings;

const std::vector<std::uint8_t> kFrame = {0x11, 0x03, 0x02, 0x00, 0x11, 0x78, 0x48};

TEST(Uart, TheSameLineGivesTheBytesBackAtTheirTimes) {
  for (const LineSettings line : {LineSettings{9600, 'E', 1}, LineSettings{19200, 'N', 2}, LineSettings{300, 'O', 1}}) {
    SCOPED_TRACE(bus::lineText(line).toStdString());
    const auto seen = sim::resample(kFrame, line, line);
    ASSERT_EQ(seen.size(), kFrame.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].byte, kFrame[i]);
      EXPECT_FALSE(seen[i].error);
      // Each character ends with its last stop bit.
      EXPECT_NEAR(seen[i].at.count(), (i + 1.0) * line.bitsPerCharacter() / line.baudRate, 1e-9);
    }
  }
}

// The receiver checks its own format: a parity bit where it expects a stop
// bit, or none where it expects one, is an error for some characters.
TEST(Uart, AnotherFormatOrRateIsSeenWithErrorsOrOtherBytes) {
  struct Case {
    LineSettings from, to;
  };
  for (const Case& c : {Case{{9600, 'E', 1}, {9600, 'O', 1}}, Case{{9600, 'E', 1}, {9600, 'N', 2}},
                        Case{{9600, 'E', 1}, {19200, 'E', 1}}, Case{{19200, 'N', 1}, {9600, 'N', 1}}}) {
    SCOPED_TRACE((bus::lineText(c.from) + " -> " + bus::lineText(c.to)).toStdString());
    const auto seen = sim::resample(kFrame, c.from, c.to);
    std::vector<std::uint8_t> bytes;
    bool errors = false;
    for (const sim::Sampled& s : seen) {
      bytes.push_back(s.byte);
      errors = errors || s.error;
    }
    EXPECT_TRUE(errors || bytes != kFrame);
  }
}

// Two stop bits where one is sent: a receiver set to one stop bit reads it
// as idle line, and the bytes come through.
TEST(Uart, ExtraStopBitsAreIdleLine) {
  const auto seen = sim::resample(kFrame, {9600, 'N', 2}, {9600, 'N', 1});
  ASSERT_EQ(seen.size(), kFrame.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].byte, kFrame[i]);
    EXPECT_FALSE(seen[i].error);
  }
}

}  // namespace
}  // namespace orva
