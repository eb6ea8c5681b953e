// Byte 0 of every report read is the report ID, whatever hidraw delivered.
#include "backends/hidapi_backend.h"

#include <gtest/gtest.h>

#include <array>

namespace orva {
namespace {

// Runs readReportWithId on a fake raw read, one table row per outcome. The fake notes the pointer
// and room it is given, marks the first and last byte, and returns the row's rawCount. The test
// then compares notes, result and buffer with the row.
struct ReadCase {
  const char* name;
  bool numbered;
  int rawCount;  // what hidraw returned
  bool ok;
  int count;
  std::uint8_t byte0;
  const char* error;
};

class ReportIdTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReportIdTest, ByteZeroIsTheReportId) {
  const ReadCase& c = GetParam();
  std::array<std::uint8_t, 65> buffer;
  // No row expects 0xCC as byte 0, so an ID of 0x00 must have been written.
  buffer.fill(0xCC);
  int askedRoom = 0;
  std::uint8_t* askedInto = nullptr;
  const HidTransfer result = readReportWithId(
      c.numbered, buffer.data(), 65,
      [&](std::uint8_t* into, int room) {
        askedInto = into;
        askedRoom = room;
        // At 0, into[rawCount - 1] would land before the room given.
        if (c.rawCount > 0) {
          into[0] = c.numbered ? 0x02 : 0xA5;  // a numbered report starts with its ID
          into[c.rawCount - 1] = 0x7E;
        }
        return c.rawCount;
      },
      [] { return QStringLiteral("Input/output error"); });

  EXPECT_EQ(result.ok(), c.ok);
  EXPECT_EQ(result.ok() ? *result : 0, c.count);
  EXPECT_EQ(result.message().toStdString(), c.error);
  // An unnumbered report goes in one byte later, which keeps byte 0 for the ID and leaves 64 of
  // the 65 bytes.
  EXPECT_EQ(askedInto, c.numbered ? buffer.data() : buffer.data() + 1);
  EXPECT_EQ(askedRoom, c.numbered ? 65 : 64);
  if (c.ok) {
    EXPECT_EQ(buffer[0], c.byte0);
    // Unnumbered with 8 raw bytes: the mark at into[7] is buffer[8], the last of 9.
    EXPECT_EQ(buffer[static_cast<std::size_t>(c.count - 1)], 0x7E);
  } else {
    EXPECT_EQ(buffer[0], 0xCC);  // a failed read leaves the buffer alone
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReportIdTest,
    ::testing::Values(ReadCase{"UnnumberedGetsZeroBack", false, 64, true, 65, 0x00, ""},
                      ReadCase{"UnnumberedShortReport", false, 8, true, 9, 0x00, ""},
                      ReadCase{"NumberedAsDelivered", true, 17, true, 17, 0x02, ""},
                      ReadCase{"NothingInTime", false, 0, false, 0, 0, "no input report within 1000 ms"},
                      ReadCase{"DeviceError", true, -1, false, 0, 0, "Input/output error"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orva
