// Sealing a command frame and sending it as one output report.
#include "tests/sim_bus.h"

#include <gtest/gtest.h>

#include <numeric>

namespace orva {
namespace {

using testing::SimBus;

std::uint32_t sumOf(const std::uint8_t* bytes, int count) {
  return std::accumulate(bytes, bytes + count, std::uint32_t{0});
}

std::uint32_t littleEndian(const std::uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
}

struct SealCase {
  const char* name;
  std::uint8_t command;
  std::vector<std::pair<int, std::uint8_t>> bytes;  // what the caller put in the frame
};

class MakeSumTest : public ::testing::TestWithParam<SealCase> {};

TEST_P(MakeSumTest, SealsReportIdMarkerKeyAndChecksum) {
  SimBus bus;
  Session& s = bus.session;
  s.SendBuf.fill(0);
  s.SendBuf[1] = GetParam().command;
  for (const auto& [index, value] : GetParam().bytes) s.SendBuf[static_cast<std::size_t>(index)] = value;

  s.MakeSum(Session::kFrameEnd);

  EXPECT_EQ(s.SendBuf[0], 0);
  EXPECT_EQ(s.SendBuf[1], GetParam().command);
  EXPECT_EQ(s.SendBuf[2], 0x22);
  // The key stands reversed: byte 34 holds key byte 0.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s.SendBuf[34 - k], Session::CommandKey[k]) << "key byte " << k;
  EXPECT_EQ(littleEndian(&s.SendBuf[35]), sumOf(s.SendBuf.data(), 35));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MakeSumTest,
    ::testing::Values(SealCase{"InformationRequest", 0x02, {}},
                      SealCase{"CallerBytesOverwritten", 0x36, {{0, 0x07}, {2, 0x55}, {31, 0xAA}, {34, 0xBB}}},
                      SealCase{"AllParametersHigh", 0x31, {{3, 0xFF}, {7, 0xFF}, {8, 0xFF}, {15, 0xFF}, {19, 0xFF},
                                                          {20, 0xFF}, {21, 0xFF}, {22, 0xFF}, {30, 0xFF}}}),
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
  s.SendCMD();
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
  EXPECT_EQ(s.SendCMD(), usable);
  EXPECT_EQ(s.PackRead(), usable);
  EXPECT_EQ(s.targetProblem().isEmpty(), usable);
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
