// The block transfer against the simulated horn: header, data reports, the
// gauge's numbers and the log.
#include "transfer/block_transfer.h"
#include "tests/sim_bus.h"

#include <gtest/gtest.h>

#include <numeric>

namespace orva {
namespace {

using testing::SimBus;

// Sends generated images to a simulated horn through HID_send_file and compares what the horn
// received with what the observer and the log were told. The tests scan first, because the
// transfer goes to the horn the session selected, and then read the horn's own record from the
// bus's controller. A table of lengths covers the ordinary transfer; single tests cover leftover
// bytes, repaints, progress steps, a lost or absent horn and an oversized image.
struct RecordingObserver : TransferObserver {
  void started(int max) override { maximum = max; }
  void progress(int offset) override { offsets.push_back(offset); }
  void repaintAll() override { ++repaints; }
  // Starts at -1 because 0 is a real maximum: the empty image expects started(0), and a call that
  // never came would leave -1.
  int maximum = -1;
  std::vector<int> offsets;
  int repaints = 0;
};

// The step of 7 makes neighbouring blocks differ, so a repeated or swapped one shows: byte 0 is 1,
// while byte 64 is 64 * 7 + 1 = 449, stored as 193.
std::vector<std::uint8_t> imageOf(int length) {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
  return image;
}

struct BlockCase {
  int length;
  std::uint32_t blocks, rem;
  std::vector<int> payloads;  // file bytes per data report
  int gaugeMaximum;
  const char* lastLine;
};

class BlockTransferTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockTransferTest, HeaderDataReportsGaugeAndLog) {
  const BlockCase& c = GetParam();
  SimBus bus;
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  const auto image = imageOf(c.length);
  RecordingObserver gauge;

  ASSERT_TRUE(HID_send_file(s, image, &gauge).ok());

  const sim::HornTransfer& t = bus.controller.horns()[0]->transfer;
  EXPECT_EQ(t.blocks, c.blocks);
  EXPECT_EQ(t.rem, c.rem);
  EXPECT_EQ(t.length, std::uint32_t(c.length));
  ASSERT_EQ(t.dataReports.size(), c.payloads.size());
  EXPECT_EQ(t.image, image);
  for (const auto& report : t.dataReports) {
    EXPECT_EQ(report.size(), 65u);
    EXPECT_EQ(report[0], 0) << "report ID";
  }
  EXPECT_EQ(gauge.maximum, c.gaugeMaximum);
  std::vector<int> expectedOffsets(c.payloads.size());
  // An offset is where a report's payload starts in the image: 130 bytes give 0, 64 and 128. The
  // empty image expects no progress call.
  for (std::size_t k = 0; k < expectedOffsets.size(); ++k) expectedOffsets[k] = static_cast<int>(k) * 64;
  EXPECT_EQ(gauge.offsets, expectedOffsets);
  EXPECT_EQ(bus.log.filter("FLen=>").value(0), QStringLiteral("FLen=>%1, blkcnt => %2").arg(c.length).arg(c.blocks));
  EXPECT_EQ(bus.log.last(), c.lastLine);
}

// 130 bytes are two full blocks and 2 bytes over, so 3 blocks with rem 2. The last log line gives
// the offset after the final report, 3 * 64 = 192 or hex 00C0, not the image's length. An exact
// multiple such as 128 has rem 0 but still logs Len:64.
INSTANTIATE_TEST_SUITE_P(Lengths, BlockTransferTest,
                         ::testing::Values(BlockCase{130, 3, 2, {64, 64, 2}, 66, "Last Transfer=> 00C0,192, Len:2"},
                                           BlockCase{128, 2, 0, {64, 64}, 64, "Last Transfer=> 0080,128, Len:64"},
                                           BlockCase{0, 0, 0, {}, 0, "Last Transfer=> 0000,0, Len:0"},
                                           BlockCase{40, 1, 40, {40}, 40, "Last Transfer=> 0040,64, Len:40"}));

TEST(BlockTransfer, LastReportKeepsThePreviousReportsTail) {
  SimBus bus;
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  const auto image = imageOf(130);
  ASSERT_TRUE(HID_send_file(s, image, nullptr).ok());
  const auto& reports = bus.controller.horns()[0]->transfer.dataReports;
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2][1], image[128]);
  EXPECT_EQ(reports[2][2], image[129]);
  // Index 0 is the report ID and 1 and 2 hold the new bytes, so indexes 3 to 64 still carry image
  // bytes 66 to 127 from the second report.
  EXPECT_EQ(std::vector<std::uint8_t>(reports[2].begin() + 3, reports[2].end()),
            std::vector<std::uint8_t>(reports[1].begin() + 3, reports[1].end()));
}

TEST(BlockTransfer, WholeWindowRepaintsAtEvery64KiB) {
  SimBus bus;
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  RecordingObserver gauge;
  // The 10 extra bytes put a last report at offset 196608, exactly 192 KiB; without them there
  // would be three repaints.
  ASSERT_TRUE(HID_send_file(s, imageOf(3 * 65536 + 10), &gauge).ok());
  EXPECT_EQ(gauge.repaints, 4);  // offsets 0, 64 KiB, 128 KiB, 192 KiB
}

TEST(BlockTransfer, StopsAtTheFirstFailedWrite) {
  SimBus bus("drop=4");  // the header and three data reports, then gone
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  RecordingObserver gauge;
  const Status result = HID_send_file(s, imageOf(640), &gauge);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().fault(), Fault::Device);
  EXPECT_EQ(result.message(), "the horn stopped taking reports at offset 192: device disconnected");
  EXPECT_EQ(bus.controller.horns()[0]->transfer.dataReports.size(), 3u);
  // Progress is told only once a report's write succeeded, so 192, the offset that failed, is
  // absent.
  EXPECT_EQ(gauge.offsets, (std::vector<int>{0, 64, 128}));
  EXPECT_EQ(bus.log.last(), "Transfer failed=> the horn stopped taking reports at offset 192: device disconnected");
}

TEST(BlockTransfer, AFailedHeaderSaysSo) {
  SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  // Unplugging after the scan leaves the session its target, so the fault is Device and not
  // NoTarget.
  bus.controller.unplugHorn(0);  // gone before the header
  const Status result = HID_send_file(bus.session, imageOf(640), nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().fault(), Fault::Device);
  EXPECT_EQ(result.message(), "the horn did not take the transfer header: device disconnected");
}

// A long transfer tells its observer at most every 0.5 %, at every 64 KiB
// (where the window repaints) and at its last report, so the gauge still
// ends at 100 %.
TEST(BlockTransfer, ProgressIsToldInSteps) {
  SimBus bus;
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  RecordingObserver gauge;
  ASSERT_TRUE(HID_send_file(s, imageOf(2097152), &gauge).ok());
  // At most 200 steps of 0.5 %, the 32 multiples of 64 KiB in 2 MiB, and the last report, out of
  // 32768 reports sent.
  EXPECT_LE(gauge.offsets.size(), 200u + 32u + 1u);
  EXPECT_GE(gauge.offsets.size(), 200u);
  EXPECT_EQ(gauge.offsets.back(), 2097152 - 64);
  for (int at = 0; at < 2097152; at += 65536)
    EXPECT_NE(std::find(gauge.offsets.begin(), gauge.offsets.end(), at), gauge.offsets.end()) << at;
}

TEST(BlockTransfer, NothingWithoutTarget) {
  SimBus bus("horns=0");
  bus.session.scan();
  const Status result = HID_send_file(bus.session, imageOf(10), nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().fault(), Fault::NoTarget);
  EXPECT_EQ(bus.log, QStringList{"Start"});
}

// An image longer than the largest the horn takes is refused before
// anything goes out.
TEST(BlockTransfer, RefusesAnImageTooLargeForTheHorn) {
  SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  const Status result = HID_send_file(bus.session, imageOf(2097152 + 8208 + 1), nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().fault(), Fault::Refused);
  EXPECT_EQ(result.message(), "Transfer length 2105361 is out of range.");
  EXPECT_TRUE(bus.controller.horns()[0]->accepted.empty());
  EXPECT_TRUE(bus.controller.horns()[0]->transfer.dataReports.empty());
}

}  // namespace
}  // namespace orva
