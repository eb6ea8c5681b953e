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

bool defaultKey() { return settings::CommandKey == std::array<std::uint8_t, 4>{0x4F, 0x52, 0x56, 0x41}; }

struct SealCase {
  const char* name;
  protocol::Command command;
  std::vector<Session::FrameByte> bytes;  // what the caller sets in the frame
  const char* frame;  // bytes 0..38 on the wire, worked out by hand for the key 4F525641
};

class SealTest : public ::testing::TestWithParam<SealCase> {};

// Report ID 0, marker 0x22 at byte 2, the key reversed into 31..34 (byte 34
// holds key byte 0), the 32-bit sum of bytes 0..34 little-endian at 35..38.
TEST_P(SealTest, SealsReportIdMarkerKeyAndChecksum) {
  if (!defaultKey()) GTEST_SKIP() << "the frames are worked out for the key 4F525641";
  SimBus bus;
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  ASSERT_TRUE(s.sendCommand(GetParam().command, GetParam().bytes));

  const auto& horn = *bus.controller.horns().at(0);
  ASSERT_EQ(horn.accepted.size(), 1u);
  const auto& report = horn.accepted[0];
  EXPECT_EQ(Bytes(report.begin(), report.begin() + 39), bytesOf(GetParam().frame));
  for (int i = 39; i < 65; ++i) EXPECT_EQ(report[static_cast<std::size_t>(i)], 0) << "nothing past the checksum: " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SealTest,
    ::testing::Values(
        // 02 + 22 + 41 + 56 + 52 + 4F = 0x15C
        SealCase{"InformationRequest", protocol::Command::Information, {},
                 "00 02 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                 "00 00 00 00 00 00 00 00 00 00 00 41 56 52 4F 5C 01 00 00"},
        // address 17, 9600 baud, even parity, 8 data bits, 2 stop bits:
        // 36 + 22 + 11 + 25 + 80 + 03 + 03 + 01 + 0x138 (the key) = 0x24D
        SealCase{"Settings", protocol::Command::Configure,
                 {{8, 0x11}, {11, 0x25}, {12, 0x80}, {13, 0x03}, {14, 0x03}, {15, 0x01}},
                 "00 36 22 00 00 00 00 00 11 00 00 25 80 03 03 01 00 00 00 00 "
                 "00 00 00 00 00 00 00 00 00 00 00 41 56 52 4F 4D 02 00 00"},
        // 28 bytes of FF (0x1BE4) + 31 + 22 + 0x138 = 0x1D6F: the sum carries into byte 36
        SealCase{"AllParametersHigh", protocol::Command::TransferHeader,
                 {{3, 0xFF},  {4, 0xFF},  {5, 0xFF},  {6, 0xFF},  {7, 0xFF},  {8, 0xFF},  {9, 0xFF},
                  {10, 0xFF}, {11, 0xFF}, {12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}, {16, 0xFF},
                  {17, 0xFF}, {18, 0xFF}, {19, 0xFF}, {20, 0xFF}, {21, 0xFF}, {22, 0xFF}, {23, 0xFF},
                  {24, 0xFF}, {25, 0xFF}, {26, 0xFF}, {27, 0xFF}, {28, 0xFF}, {29, 0xFF}, {30, 0xFF}},
                 "00 31 22 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
                 "FF FF FF FF FF FF FF FF FF FF FF 41 56 52 4F 6F 1D 00 00"}),
    [](const auto& p) { return std::string(p.param.name); });

// A command clears only the first packageSize() bytes of the report
// buffer: the report's last byte goes out with what a data report left
// there, and a command's bytes never outlive it.
TEST(SendCommand, TheLastByteKeepsWhatTheDataReportsLeft) {
  SimBus bus;
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  ASSERT_EQ(s.packageSize(), 64);

  const std::vector<std::uint8_t> data(64, 0x5A);
  ASSERT_TRUE(s.writeData(s.transferTarget(), data));
  ASSERT_TRUE(s.sendCommand(protocol::Command::Channel, {{protocol::kSelectorAt, 1}, {protocol::kSwitchAt, 1}}));
  ASSERT_TRUE(s.sendCommand(protocol::Command::Information));

  const auto& horn = *bus.controller.horns().at(0);
  ASSERT_EQ(horn.accepted.size(), 2u);
  for (const auto& report : horn.accepted) {
    ASSERT_EQ(report.size(), 65u);
    EXPECT_EQ(report[64], 0x5A);
    for (int i = 39; i < 64; ++i) EXPECT_EQ(report[static_cast<std::size_t>(i)], 0) << i;
  }
  EXPECT_EQ(horn.accepted[1][protocol::kSelectorAt], 0) << "the channel's bytes were cleared";
  EXPECT_EQ(bus.log.mid(bus.log.size() - 2), (QStringList{"Sel Device => 0", "Written =>65"}));
}

// A data report carries its payload after report ID 0 and, past it, what
// the report before carried there.
TEST(WriteData, PastThePayloadTheReportKeepsThePreviousBytes) {
  SimBus bus;
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  ASSERT_TRUE(s.sendCommand(protocol::Command::TransferHeader, {{protocol::kBlocksAt, 2}, {protocol::kLengthAt, 70}}));
  ASSERT_TRUE(s.writeData(s.transferTarget(), std::vector<std::uint8_t>(64, 0x11)));
  ASSERT_TRUE(s.writeData(s.transferTarget(), std::vector<std::uint8_t>(6, 0x22)));
  const auto& reports = bus.controller.horns().at(0)->transfer.dataReports;
  ASSERT_EQ(reports.size(), 2u);
  const auto& last = reports[1];
  ASSERT_EQ(last.size(), 65u);
  EXPECT_EQ(last[0], 0);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(last[static_cast<std::size_t>(i)], 0x22) << i;
  for (int i = 7; i < 65; ++i) EXPECT_EQ(last[static_cast<std::size_t>(i)], 0x11) << i;
}

TEST(ReadReport, ReadsOneInputReportWithItsLength) {
  SimBus bus;
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  ASSERT_TRUE(s.sendCommand(protocol::Command::Information));
  const Result<Session::Report> report = s.readReport();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->length, 65u);
  EXPECT_EQ(bus.log.last(), "Readed =>65");

  const Result<Session::Report> none = s.readReport();  // nothing queued: the read fails
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().fault(), Fault::Device);
  EXPECT_EQ(bus.log.last(), "Readed =>0");
}

// A target whose report lengths do not fit a frame or the buffers gets no
// command at all.
class ReportLengthTest : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(ReportLengthTest, OnlyLengthsFrom39To513TakeCommands) {
  const auto [options, usable] = GetParam();
  SimBus bus(QString::fromLatin1(options));
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  EXPECT_EQ(s.sendCommand(protocol::Command::Information).ok(), usable);
  EXPECT_EQ(s.readReport().ok(), usable);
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
