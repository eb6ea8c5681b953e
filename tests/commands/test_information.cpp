// The information request against the simulated horn: what the reply sets
// and how it reads.
#include "commands/device_info.h"
#include "tests/sim_bus.h"

#include <gtest/gtest.h>

#include <string>

namespace orva {
namespace {

using Outcome = InformationReply::Outcome;
using testing::SimBus;

// Sends the information request to a simulated horn and checks the outcome, the firmware text and
// the settings summary made from the reply. The horn's options decide what it answers, so each row
// is a horn and the reading expected of it. A second suite cuts the reply short after a full one,
// to show that nothing of the earlier reply is carried over. The last test looks at the request
// frame as the horn took it. A scan comes before each request, since it finds the horn to ask.
struct InfoCase {
  const char* name;
  const char* horn;  // simulation options
  Outcome outcome;
  const char* firmware;  // firmwareText of the reply, when a horn
  const char* summary;   // configurationSummary of its settings, when a horn
};

class InformationTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InformationTest, ReplyIsCheckedAndDecoded) {
  const InfoCase& c = GetParam();
  SimBus bus(QString::fromLatin1(c.horn));
  // The scan fails only where there is no horn at all; one that is silent or answers wrongly is
  // still found.
  EXPECT_EQ(bus.session.scan(), c.outcome != Outcome::NoTarget);
  const InformationReply reply = GetDeviceInfomation(bus.session);
  EXPECT_EQ(reply.outcome, c.outcome);
  // Any outcome but Horn must leave the settings zeroed, even if a reply came: address 0, baud 0,
  // parity code 0 read as N and stop code 0 read as 1. The row's two texts are not used then.
  if (c.outcome != Outcome::Horn) {
    EXPECT_EQ(configurationSummary(reply.settings), "Device Address: 0,   Config: 0,N,8,1") << "no settings";
    return;
  }
  EXPECT_EQ(firmwareText(reply.firmwareMajor, reply.firmwareMinor), c.firmware);
  EXPECT_EQ(configurationSummary(reply.settings), c.summary);
}

// The baud rate is read as a signed 32-bit number, so 0x80000000 shows as -2147483648. Parity code
// 0 reads N, 1 reads O, and both 2 and 3 read E. The names become test names, so they must be
// unique and hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Replies, InformationTest,
    ::testing::Values(
        InfoCase{"Defaults", "", Outcome::Horn, "F/W Ver: 01.00", "Device Address: 1,   Config: 115200,N,8,1"},
        InfoCase{"FirmwareHex", "fw=01.0A", Outcome::Horn, "F/W Ver: 01.0A", "Device Address: 1,   Config: 115200,N,8,1"},
        InfoCase{"Unlisted", "baud=250000,address=247", Outcome::Horn, "F/W Ver: 01.00",
                 "Device Address: 247,   Config: 250000,N,8,1"},
        InfoCase{"TopBitIsNegative", "baud=0x80000000", Outcome::Horn, "F/W Ver: 01.00",
                 "Device Address: 1,   Config: -2147483648,N,8,1"},
        InfoCase{"ParityOdd", "parity=1", Outcome::Horn, "F/W Ver: 01.00", "Device Address: 1,   Config: 115200,O,8,1"},
        InfoCase{"ParityThreeIsEven", "parity=3", Outcome::Horn, "F/W Ver: 01.00",
                 "Device Address: 1,   Config: 115200,E,8,1"},
        InfoCase{"ParityTwoIsEven", "parity=2", Outcome::Horn, "F/W Ver: 01.00",
                 "Device Address: 1,   Config: 115200,E,8,1"},
        InfoCase{"AnyStopCodeButZeroIsTwo", "stopbits=7", Outcome::Horn, "F/W Ver: 01.00",
                 "Device Address: 1,   Config: 115200,N,8,2"},
        InfoCase{"DataBitsAlwaysEight", "databits=0", Outcome::Horn, "F/W Ver: 01.00",
                 "Device Address: 1,   Config: 115200,N,8,1"},
        InfoCase{"OtherDeviceType", "type=B2", Outcome::UnknownDevice, "", ""},
        InfoCase{"WrongSignature", "signature=00000000", Outcome::WrongSignature, "", ""},
        InfoCase{"NoAnswer", "noreply", Outcome::NoReply, "", ""},
        InfoCase{"NoTarget", "horns=0", Outcome::NoTarget, "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// hidraw passes a short report through as it came. A reply that ends
// before byte 15 tells no settings, whatever the reply before it told.
struct CutCase {
  int length;  // bytes of the second reply, report ID included
  Outcome outcome;
  const char* summary;  // configurationSummary of the settings it tells
};

class ShortReplyTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(ShortReplyTest, OnlyBytesThatArrivedCount) {
  const CutCase& c = GetParam();
  // Every setting differs from zero, so a value kept from this first reply would show in the
  // summary of the cut one.
  SimBus bus("address=17,baud=9600,parity=3,stopbits=1");
  Session& s = bus.session;
  ASSERT_TRUE(s.scan());
  const InformationReply full = GetDeviceInfomation(s);  // a full good reply first
  ASSERT_EQ(full.outcome, Outcome::Horn);
  ASSERT_EQ(configurationSummary(full.settings), "Device Address: 17,   Config: 9600,E,8,2");

  sim::Horn& horn = *bus.controller.horns()[0];
  // Address and baud rate change between the two requests, while parity and stop bits stay. A
  // second reply that counts must therefore read 5 and 19200, still with E and 2.
  horn.state.address = 5;
  horn.state.baudRate = 19200;
  horn.replyLength = c.length;
  const InformationReply cut = GetDeviceInfomation(s);
  EXPECT_EQ(cut.outcome, c.outcome);
  EXPECT_EQ(cut.length, static_cast<std::uint32_t>(c.length));
  EXPECT_EQ(configurationSummary(cut.settings), c.summary);
}

// Byte 15 is the last one needed. A reply of 15 bytes ends at byte 14 and tells nothing, while one
// of 16 bytes just includes it.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ShortReplyTest,
    ::testing::Values(CutCase{1, Outcome::ShortReply, "Device Address: 0,   Config: 0,N,8,1"},
                      CutCase{12, Outcome::ShortReply, "Device Address: 0,   Config: 0,N,8,1"},
                      CutCase{15, Outcome::ShortReply, "Device Address: 0,   Config: 0,N,8,1"},
                      CutCase{16, Outcome::Horn, "Device Address: 5,   Config: 19200,E,8,2"}),
    [](const auto& p) { return "Bytes" + std::to_string(p.param.length); });

TEST(Information, RequestFrameIsCommandTwoWithNoParameters) {
  SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  GetDeviceInfomation(bus.session);
  // The scan leaves no frame of its own, so the first accepted one is the request; at() throws if
  // none came.
  const auto& frame = bus.controller.horns()[0]->accepted.at(0);
  EXPECT_EQ(frame[1], 0x02);
  // Byte 0 is the report ID and byte 1 the command; the parameters from byte 3 on must be zero.
  for (int i = 3; i <= 30; ++i) EXPECT_EQ(frame[static_cast<std::size_t>(i)], 0) << i;
}

}  // namespace
}  // namespace orva
