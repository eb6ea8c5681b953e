// The information request against the simulated horn: what the reply sets
// and how it reads.
#include "commands/device_info.h"
#include "tests/sim_bus.h"

#include <gtest/gtest.h>

namespace orva {
namespace {

using Outcome = InformationReply::Outcome;
using testing::SimBus;

struct InfoCase {
  const char* name;
  const char* horn;  // simulation options
  Outcome outcome;
  const char* firmware;  // firmwareText of the reply, when a horn
  const char* summary;   // configurationSummary afterwards, when a horn
};

class InformationTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InformationTest, ReplyIsCheckedAndDecoded) {
  const InfoCase& c = GetParam();
  SimBus bus(QString::fromLatin1(c.horn));
  EXPECT_EQ(bus.session.GetHidCtlDevice(), c.outcome != Outcome::NoTarget);
  const InformationReply reply = GetDeviceInfomation(bus.session);
  EXPECT_EQ(reply.outcome, c.outcome);
  if (c.outcome != Outcome::Horn) {
    EXPECT_EQ(configurationSummary(bus.session), "Device Address: 0,   Config: 0,N,8,1") << "parameters untouched";
    return;
  }
  EXPECT_EQ(firmwareText(reply.firmwareMajor, reply.firmwareMinor), c.firmware);
  EXPECT_EQ(configurationSummary(bus.session), c.summary);
}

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

TEST(Information, RequestFrameIsCommandTwoWithNoParameters) {
  SimBus bus;
  ASSERT_TRUE(bus.session.GetHidCtlDevice());
  GetDeviceInfomation(bus.session);
  const auto& frame = bus.controller.horns()[0]->accepted.at(0);
  EXPECT_EQ(frame[1], 0x02);
  for (int i = 3; i <= 30; ++i) EXPECT_EQ(frame[static_cast<std::size_t>(i)], 0) << i;
}

}  // namespace
}  // namespace orva
