// Sealing a command frame and sending it as one output report.
#include "tests/sim_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace orva {
namespace {

using testing::SimBus;

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const char* hex) {
  Bytes bytes;
  for (const QByteArray& b : QByteArray(hex).split(' ')) bytes.push_back(static_cast<std::uint8_t>(b.toUInt(nullptr, 16)));
  return bytes;
}

bool defaultKey() { return Session::CommandKey == std::array<std::uint8_t, 4>{0x4F, 0x52, 0x56, 0x41}; }

struct SealCase {
  const char* name;
  std::uint8_t command;
  std::vector<std::pair<int, std::uint8_t>> bytes;  // what the caller put in the frame
  const char* frame;  // bytes 0..38 afterwards, worked out by hand for the key 4F525641
};

class MakeSumTest : public ::testing::TestWithParam<SealCase> {};

// Report ID 0, marker 0x22 at byte 2, the key reversed into 31..34 (byte 34
// holds key byte 0), the 32-bit sum of bytes 0..34 little-endian at 35..38.
TEST_P(MakeSumTest, SealsReportIdMarkerKeyAndChecksum) {
  if (!defaultKey()) GTEST_SKIP() << "the frames are worked out for the key 4F525641";
  SimBus bus;
  Session& s = bus.session;
  s.SendBuf.fill(0);
  s.SendBuf[1] = GetParam().command;
  for (const auto& [index, value] : GetParam().bytes) s.SendBuf[static_cast<std::size_t>(index)] = value;
  s.SendBuf[39] = 0xEE;

  s.MakeSum(Session::kFrameEnd);

  EXPECT_EQ(Bytes(s.SendBuf.begin(), s.SendBuf.begin() + 39), bytesOf(GetParam().frame));
  EXPECT_EQ(s.SendBuf[39], 0xEE) << "nothing past the checksum";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MakeSumTest,
    ::testing::Values(
        // 02 + 22 + 41 + 56 + 52 + 4F = 0x15C
        SealCase{"InformationRequest", 0x02, {},
                 "00 02 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                 "00 00 00 00 00 00 00 00 00 00 00 41 56 52 4F 5C 01 00 00"},
        // address 17, 9600 baud, even parity, 8 data bits, 2 stop bits:
        // 36 + 22 + 11 + 25 + 80 + 03 + 03 + 01 + 0x138 (the key) = 0x24D
        SealCase{"Settings", 0x36, {{8, 0x11}, {11, 0x25}, {12, 0x80}, {13, 0x03}, {14, 0x03}, {15, 0x01}},
                 "00 36 22 00 00 00 00 00 11 00 00 25 80 03 03 01 00 00 00 00 "
                 "00 00 00 00 00 00 00 00 00 00 00 41 56 52 4F 4D 02 00 00"},
        // the report ID, marker and key bytes the caller put there do not count: 36 + 22 + 0x138 = 0x190
        SealCase{"CallerBytesOverwritten", 0x36, {{0, 0x07}, {2, 0x55}, {31, 0xAA}, {34, 0xBB}},
                 "00 36 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                 "00 00 00 00 00 00 00 00 00 00 00 41 56 52 4F 90 01 00 00"},
        // 28 bytes of FF (0x1BE4) + 31 + 22 + 0x138 = 0x1D6F: the sum carries into byte 36
        SealCase{"AllParametersHigh", 0x31,
                 {{3, 0xFF},  {4, 0xFF},  {5, 0xFF},  {6, 0xFF},  {7, 0xFF},  {8, 0xFF},  {9, 0xFF},
                  {10, 0xFF}, {11, 0xFF}, {12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}, {16, 0xFF},
                  {17, 0xFF}, {18, 0xFF}, {19, 0xFF}, {20, 0xFF}, {21, 0xFF}, {22, 0xFF}, {23, 0xFF},
                  {24, 0xFF}, {25, 0xFF}, {26, 0xFF}, {27, 0xFF}, {28, 0xFF}, {29, 0xFF}, {30, 0xFF}},
                 "00 31 22 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
                 "FF FF FF FF FF FF FF FF FF FF FF 41 56 52 4F 6F 1D 00 00"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ClearBuffer, ZeroesOnlyTheGivenLength) {
  SimBus bus;
  Session& s = bus.session;
  s.SendBuf.fill(0xEE);
  s.ClearBuffer(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(s.SendBuf[i], 0) << i;
  for (int i = 64; i < Session::kBufferSize; ++i) ASSERT_EQ(s.SendBuf[i], 0xEE) << i;
  s.ClearBuffer(100000);  // never past the buffer
  EXPECT_EQ(s.SendBuf[512], 0);
}

TEST(SendCMD, WritesTheWholeOutputReportWithWhatClearBufferLeft) {
  SimBus bus;
  Session& s = bus.session;
  ASSERT_TRUE(s.GetHidCtlDevice());
  ASSERT_EQ(s.PackageSize, 64);

  s.SendBuf[64] = 0x5A;  // the last byte of a 65-byte report is out of ClearBuffer's reach
  s.ClearBuffer(s.PackageSize);
  s.SendBuf[1] = 0x02;
  EXPECT_TRUE(s.SendCMD());

  EXPECT_EQ(s.OutLen, 65);
  EXPECT_EQ(s.Written, 65u);
  const auto& horn = *bus.controller.horns().at(0);
  ASSERT_EQ(horn.accepted.size(), 1u);
  const auto& report = horn.accepted[0];
  ASSERT_EQ(report.size(), 65u);
  EXPECT_EQ(report[64], 0x5A);
  for (int i = 39; i < 64; ++i) EXPECT_EQ(report[static_cast<std::size_t>(i)], 0) << i;
  EXPECT_EQ(bus.log.mid(bus.log.size() - 2), (QStringList{"Sel Device => 0", "Written =>65"}));
}

TEST(PackRead, ReadsOneInputReportAndKeepsTheBufferOnFailure) {
  SimBus bus;
  Session& s = bus.session;
  ASSERT_TRUE(s.GetHidCtlDevice());
  s.ClearBuffer(s.PackageSize);
  s.SendBuf[1] = 0x02;
  (void)s.SendCMD();
  ASSERT_TRUE(s.PackRead());
  EXPECT_EQ(s.InLen, 65);
  EXPECT_EQ(s.Readed, 65u);
  EXPECT_EQ(bus.log.last(), "Readed =>65");
  const auto before = s.ReadBuf;

  EXPECT_FALSE(s.PackRead());  // nothing queued: the read fails
  EXPECT_EQ(s.Readed, 0u);
  EXPECT_EQ(s.ReadBuf, before);
}

// A target whose report lengths do not fit a frame or the buffers gets no
// command at all.
class ReportLengthTest : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(ReportLengthTest, OnlyLengthsFrom39To513TakeCommands) {
  const auto [options, usable] = GetParam();
  SimBus bus(QString::fromLatin1(options));
  Session& s = bus.session;
  ASSERT_TRUE(s.GetHidCtlDevice());
  s.ClearBuffer(std::min(s.PackageSize, 512));
  s.SendBuf[1] = 0x02;
  EXPECT_EQ(s.SendCMD().ok(), usable);
  EXPECT_EQ(s.PackRead().ok(), usable);
  EXPECT_EQ(!s.targetProblem(), usable);
  EXPECT_EQ(bus.controller.horns()[0]->accepted.size(), usable ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReportLengthTest,
                         ::testing::Values(std::make_tuple("outlen=39,inlen=39", true),
                                           std::make_tuple("outlen=513,inlen=513", true),
                                           std::make_tuple("outlen=38", false),
                                           std::make_tuple("outlen=514", false),
                                           std::make_tuple("inlen=16", false),
                                           std::make_tuple("inlen=600", false)));

}  // namespace
}  // namespace orva
