// The simulated horn's device side: which frames it takes and what it answers.
#include "sim/horn.h"

#include "orva_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace orva::sim {
namespace {

// Puts the checksum of bytes 0..34 at 35..38, whatever those bytes are.
void seal(std::vector<std::uint8_t>& r) {
  std::uint32_t sum = 0;
  for (int i = 0; i <= 34; ++i) sum += r[static_cast<std::size_t>(i)];
  for (int k = 0; k < 4; ++k) r[static_cast<std::size_t>(35 + k)] = static_cast<std::uint8_t>(sum >> (8 * k));
}

std::vector<std::uint8_t> frame(std::uint8_t command) {
  std::vector<std::uint8_t> r(65, 0);
  r[1] = command;
  r[2] = 0x22;
  for (int k = 0; k < 4; ++k) r[static_cast<std::size_t>(34 - k)] = settings::CommandKey[static_cast<std::size_t>(k)];
  seal(r);
  return r;
}

struct Spoil {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> apply;
  bool reseal;  // the checksum is made right again, so that only the spoiled byte is wrong
};

class IgnoredFrameTest : public ::testing::TestWithParam<Spoil> {};

TEST_P(IgnoredFrameTest, HornIgnoresIt) {
  Horn horn(HornState{});
  auto r = frame(0x02);
  GetParam().apply(r);
  if (GetParam().reseal) seal(r);
  EXPECT_FALSE(horn.receive(r.data(), static_cast<int>(r.size()), 65));
  EXPECT_EQ(horn.ignored, 1);
  EXPECT_TRUE(horn.accepted.empty());
}

INSTANTIATE_TEST_SUITE_P(Spoiled, IgnoredFrameTest,
                         ::testing::Values(Spoil{"WrongMarker", [](auto& r) { r[2] = 0x21; }, true},
                                           Spoil{"WrongKeyByte0", [](auto& r) { r[34] ^= 0x01; }, true},
                                           Spoil{"WrongKeyByte3", [](auto& r) { r[31] ^= 0x80; }, true},
                                           Spoil{"WrongChecksum", [](auto& r) { r[38] ^= 0x80; }, false},
                                           Spoil{"ParameterChangedAfterSealing", [](auto& r) { r[8] = 1; }, false},
                                           Spoil{"TooShort", [](auto& r) { r.resize(38); }, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Horn, AnswersTheInformationRequestFromItsState) {
  HornState state;
  state.signature = {0xDE, 0xAD, 0xBE, 0xEF};
  state.deviceType = 0xA1;
  state.firmwareMajor = 0x01;
  state.firmwareMinor = 0x0A;
  state.address = 17;
  state.baudRate = 0x0001C200;
  state.parity = 3;
  state.dataBits = 3;
  state.stopBits = 1;
  Horn horn(state);
  const auto r = frame(0x02);
  const auto reply = horn.receive(r.data(), 65, 65);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 65u);
  const std::vector<std::uint8_t> head(reply->begin(), reply->begin() + 16);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0, 0xDE, 0xAD, 0xBE, 0xEF, 0xA1, 0x01, 0x0A, 17, 0x00, 0x01, 0xC2, 0x00,
                                             3, 3, 1}));
  horn.replies = false;
  EXPECT_FALSE(horn.receive(r.data(), 65, 65));
  EXPECT_EQ(horn.accepted.size(), 2u);  // taken, just not answered
}

// Data reports go into the image after their ID byte; an empty one, as the
// kernel-level horn can be handed, counts as a block and carries nothing.
TEST(Horn, DataReportsOfAnyLengthFillTheAnnouncedImage) {
  Horn horn(HornState{});
  auto header = frame(0x31);
  header[15] = 3;   // blocks
  header[19] = 70;  // bytes
  seal(header);
  ASSERT_FALSE(horn.receive(header.data(), 65, 65));
  std::vector<std::uint8_t> data(65, 0xAB);
  horn.receive(nullptr, 0, 65);
  horn.receive(data.data(), 65, 65);
  horn.receive(data.data(), 65, 65);
  EXPECT_EQ(horn.transfer.blocksLeft, 0u);
  EXPECT_EQ(horn.transfer.image, std::vector<std::uint8_t>(70, 0xAB));
}

// A transfer of image (header, then 64-byte data reports) and "Jump Loader".
void transferAndJump(Horn& horn, const std::vector<std::uint8_t>& image) {
  auto header = frame(0x31);
  const auto blocks = static_cast<std::uint32_t>((image.size() + 63) / 64);
  for (int k = 0; k < 4; ++k) {
    header[static_cast<std::size_t>(15 + k)] = static_cast<std::uint8_t>(blocks >> (8 * k));
    header[static_cast<std::size_t>(19 + k)] = static_cast<std::uint8_t>(image.size() >> (8 * k));
  }
  seal(header);
  horn.receive(header.data(), 65, 65);
  for (std::size_t at = 0; at < image.size(); at += 64) {
    std::vector<std::uint8_t> data(65, 0);
    std::copy(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(std::min(at + 64, image.size())),
              data.begin() + 1);
    horn.receive(data.data(), 65, 65);
  }
  const auto jump = frame(0x41);
  horn.receive(jump.data(), 65, 65);
}

// After "Jump Loader" a valid image runs: the horn restarts into it and
// reports what it was told to report after. A bad image is dropped, and the
// old firmware runs on.
TEST(Horn, RestartsOnlyIntoAValidImage) {
  std::vector<std::uint8_t> valid(8208 + 3, 0);
  valid[0] = 3;                        // firmware length
  valid[4] = 1 + 2 + 3;                // its sum
  valid[8208] = 1, valid[8209] = 2, valid[8210] = 3;
  std::vector<std::uint8_t> badSum = valid;
  badSum[8210] = 4;
  const struct {
    const char* name;
    std::vector<std::uint8_t> image;
    int restarts;
    std::uint8_t minor, type;
  } cases[] = {{"valid", valid, 1, 0x07, 0xB2}, {"bad sum", badSum, 0, 0x00, 0xA1}, {"short", {1, 2, 3}, 0, 0x00, 0xA1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Horn horn(HornState{});
    horn.firmwareAfter = std::array<std::uint8_t, 2>{0x01, 0x07};
    horn.deviceTypeAfter = 0xB2;
    transferAndJump(horn, c.image);
    EXPECT_EQ(horn.state.loaderJumps, 1);
    EXPECT_EQ(horn.state.restarts, c.restarts);
    EXPECT_EQ(horn.state.firmwareMajor, 0x01);
    EXPECT_EQ(horn.state.firmwareMinor, c.minor);
    EXPECT_EQ(horn.state.deviceType, c.type);
  }
  // Without a version to report after, it reports the one it had.
  Horn plain(HornState{});
  transferAndJump(plain, valid);
  EXPECT_EQ(plain.state.restarts, 1);
  EXPECT_EQ(plain.state.firmwareMinor, 0x00);
}

// The state line the VM tests read back from uhid-horn and gadget-horn.
struct Described {
  const char* name;
  std::function<void(Horn&)> set;
  const char* line;
};

class DescribeHornTest : public ::testing::TestWithParam<Described> {};

TEST_P(DescribeHornTest, Line) {
  Horn horn(HornState{});
  GetParam().set(horn);
  EXPECT_EQ(describeHorn(horn, 2), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Horn, DescribeHornTest,
    ::testing::Values(
        Described{"New", [](Horn&) {},
                  "simulated horn 2: address 1, baud 115200, parity 0, data bits 3, stop bits 0, LT0 off, LT1 off, "
                  "loader calls 0, loader jumps 0, received 0 bytes (FNV-1a 811c9dc5), firmware 01.00, expecting 0 "
                  "reports, image none\n"},
        Described{"TopBaudAndChannel",
                  [](Horn& h) {
                    h.state.baudRate = 0x80000000u;  // shown as the horn's signed field
                    h.state.channels[1] = true;
                    h.state.loaderJumps = 1;
                    h.transfer.image = {0x61};
                    h.lastImage = {true, false, 0};
                    h.state.firmwareMinor = 0x0A;
                    h.transfer.blocksLeft = 7;
                  },
                  "simulated horn 2: address 1, baud -2147483648, parity 0, data bits 3, stop bits 0, LT0 off, "
                  "LT1 on, loader calls 0, loader jumps 1, received 1 bytes (FNV-1a e40c292c), firmware 01.0A, "
                  "expecting 7 reports, image rejected\n"},
        Described{"Accepted", [](Horn& h) { h.lastImage = {true, true, 96000}; },
                  "simulated horn 2: address 1, baud 115200, parity 0, data bits 3, stop bits 0, LT0 off, LT1 off, "
                  "loader calls 0, loader jumps 0, received 0 bytes (FNV-1a 811c9dc5), firmware 01.00, expecting 0 "
                  "reports, image accepted, firmware of 96000 bytes\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orva::sim
