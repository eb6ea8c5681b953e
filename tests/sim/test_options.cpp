// --simulate=KEY=VALUE,... options.
#include "sim/horn_options.h"
#include "sim/options.h"

#include <gtest/gtest.h>

#include <functional>

namespace orva::sim {
namespace {

// The text is a whole option string. The check joins all its conditions into one answer, so a
// failure tells which case broke but not which field.
struct OptionCase {
  const char* text;
  std::function<bool(const Options&)> check;
};

class GoodOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(GoodOptionsTest, Parses) {
  const auto options = parseOptions(QString::fromUtf8(GetParam().text));
  // A refused string stops the test here and shows the parser's message, before the missing result
  // would be dereferenced below.
  ASSERT_TRUE(options) << options.message().toStdString();
  EXPECT_TRUE(GetParam().check(*options));
}

// Plain numbers are decimal unless they start with 0x, so inlen=0x41 is 65 and outlen = 39 is 39.
// Firmware parts, device type and signature are hexadecimal without a prefix: 0A is 10. Spaces
// around keys and values are dropped.
INSTANTIATE_TEST_SUITE_P(
    Options, GoodOptionsTest,
    ::testing::Values(
        OptionCase{"", [](const Options& o) { return o.horns == 1 && o.device.replies && o.device.outputLength == 65; }},
        OptionCase{"horns=2,unrelated=3", [](const Options& o) { return o.horns == 2 && o.unrelated == 3; }},
        OptionCase{"address=17,baud=9600,parity=3,databits=3,stopbits=1",
                   [](const Options& o) {
                     return o.device.horn.address == 17 && o.device.horn.baudRate == 9600 && o.device.horn.parity == 3 &&
                            o.device.horn.stopBits == 1;
                   }},
        OptionCase{"baud=-2147483648", [](const Options& o) { return o.device.horn.baudRate == 0x80000000u; }},
        OptionCase{"fw=01.0A,type=B2",
                   [](const Options& o) {
                     return o.device.horn.firmwareMajor == 1 && o.device.horn.firmwareMinor == 10 && o.device.horn.deviceType == 0xB2;
                   }},
        OptionCase{"signature=00112233",
                   [](const Options& o) { return o.device.horn.signature == std::array<std::uint8_t, 4>{0, 0x11, 0x22, 0x33}; }},
        OptionCase{"noreply,openfail,drop=5,replylen=12",
                   [](const Options& o) { return !o.device.replies && o.openFails && o.device.dropAfter == 5 && o.device.replyLength == 12; }},
        OptionCase{"inlen=0x41, outlen = 39", [](const Options& o) { return o.device.inputLength == 65 && o.device.outputLength == 39; }},
        OptionCase{"", [](const Options& o) {
                     // Here -1 means that no restart time was given, since 0 is itself a valid
                     // one. A horn without a serial of its own gets SIM and its number in four
                     // digits.
                     return o.restartMs == -1 && o.paceUs == 0 && !o.device.firmwareAfter && !o.device.deviceTypeAfter &&
                            o.serialOf(2) == "SIM0002";
                   }},
        OptionCase{"restart=250,pace=1000,fwafter=01.07,typeafter=b2,serial=",
                   [](const Options& o) {
                     // An explicit empty serial stays empty instead of falling back to the
                     // numbered default.
                     return o.restartMs == 250 && o.paceUs == 1000 &&
                            o.device.firmwareAfter == std::array<std::uint8_t, 2>{1, 7} && o.device.deviceTypeAfter == 0xB2 &&
                            o.serialOf(1).isEmpty();
                   }},
        OptionCase{"bus=/tmp/rs485,busunplug=3,busflood,horns=2,2:busexception,2:buslate=40,busmute",
                   [](const Options& o) {
                     // forHorn gives the common options with the horn's own items laid over them.
                     // The exception and the 40 ms delay are horn 2's alone, while busmute, given
                     // without a number, reaches it too.
                     const Options two = o.forHorn(2);
                     return o.busPath == "/tmp/rs485" && o.busUnplugAfter == 3 && o.busFlood && o.busSlave.mute &&
                            !o.busSlave.exceptionOnly && two.busSlave.exceptionOnly && two.busSlave.lateMs == 40 &&
                            two.busSlave.mute && o.forHorn(1).busSlave.lateMs == 0;
                   }},
        // Items for one horn apply to it alone, after those for every horn.
        OptionCase{"horns=3,2:noreply,2:fw=02.00,fw=01.05,3:serial=X,3:restart=0, 1 : drop=4",
                   [](const Options& o) {
                     // A horn's own item wins wherever it stands in the text: 2:fw=02.00 comes
                     // before fw=01.05, yet horn 2 ends at major 2, while horn 3 takes minor 5
                     // from the common item. Only horn 1's copy drops after 4; the common options
                     // keep -1, unset.
                     const Options one = o.forHorn(1), two = o.forHorn(2), three = o.forHorn(3);
                     return o.horns == 3 && o.device.replies && o.device.horn.firmwareMajor == 1 && o.device.dropAfter == -1 &&
                            one.device.dropAfter == 4 && one.device.replies && !two.device.replies && two.device.horn.firmwareMajor == 2 &&
                            three.device.horn.firmwareMinor == 5 && three.serialOf(3) == "X" && three.restartMs == 0 &&
                            two.restartMs == -1 && two.serialOf(2) == "SIM0002" && three.horns == 3;
                   }},
        // A station's 32 horns, the last of them numbered as the first.
        OptionCase{"horns=32,32:noreply,32:fw=02.00",
                   [](const Options& o) {
                     // The prefix has two digits and must be read whole, so that horn 32 gets the
                     // items and horn 31 still replies. One horn more, horns=33, is refused below.
                     const Options last = o.forHorn(32);
                     return o.horns == 32 && !last.device.replies && last.device.horn.firmwareMajor == 2 &&
                            o.forHorn(31).device.replies && last.serialOf(32) == "SIM0032";
                   }}));

// The pair holds the option string and the exact message expected for it.
class BadOptionsTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(BadOptionsTest, NamesTheProblem) {
  const auto options = parseOptions(QString::fromUtf8(GetParam().first));
  EXPECT_FALSE(options);
  // The whole text is compared, quotes included, so rewording a message in the parser means
  // changing these cases too.
  EXPECT_EQ(options.message().toStdString(), GetParam().second);
}

// A known key whose value is malformed, missing or out of range gives "bad value"; drop without a
// value is reported with an empty one. A key that is not allowed gives "unknown", quoted with its
// prefix. So does a prefix that is no horn's number, such as 0, 33 or x, and an option of the
// whole run, such as horns or bus, behind a prefix. baud=4294967296 is 2 to the power 32, one more
// than 32 bits can hold.
INSTANTIATE_TEST_SUITE_P(
    Options, BadOptionsTest,
    ::testing::Values(std::make_pair("colour=red", "unknown simulation option 'colour'"),
                      std::make_pair("horns=33", "bad value '33' for simulation option 'horns'"),
                      std::make_pair("address=x", "bad value 'x' for simulation option 'address'"),
                      std::make_pair("fw=1", "bad value '1' for simulation option 'fw'"),
                      std::make_pair("signature=0011", "bad value '0011' for simulation option 'signature'"),
                      std::make_pair("noreply=maybe", "bad value 'maybe' for simulation option 'noreply'"),
                      std::make_pair("baud=4294967296", "bad value '4294967296' for simulation option 'baud'"),
                      std::make_pair("address=0x", "bad value '0x' for simulation option 'address'"),
                      std::make_pair("fw=01.02.03", "bad value '01.02.03' for simulation option 'fw'"),
                      std::make_pair("type=-1", "bad value '-1' for simulation option 'type'"),
                      std::make_pair("drop", "bad value '' for simulation option 'drop'"),
                      std::make_pair("restart=-1", "bad value '-1' for simulation option 'restart'"),
                      std::make_pair("restart=600001", "bad value '600001' for simulation option 'restart'"),
                      std::make_pair("pace=1000001", "bad value '1000001' for simulation option 'pace'"),
                      std::make_pair("fwafter=1.", "bad value '1.' for simulation option 'fwafter'"),
                      std::make_pair("typeafter=100", "bad value '100' for simulation option 'typeafter'"),
                      std::make_pair("33:noreply", "unknown simulation option '33:noreply'"),
                      std::make_pair("0:noreply", "unknown simulation option '0:noreply'"),
                      std::make_pair("x:noreply", "unknown simulation option 'x:noreply'"),
                      std::make_pair("2:horns=3", "unknown simulation option '2:horns'"),
                      std::make_pair("2:report", "unknown simulation option '2:report'"),
                      std::make_pair("2:bus=/tmp/x", "unknown simulation option '2:bus'"),
                      std::make_pair("bus=", "bad value '' for simulation option 'bus'"),
                      std::make_pair("buslate=60001", "bad value '60001' for simulation option 'buslate'"),
                      // An item for another horn is checked all the same.
                      std::make_pair("horns=1,2:address=x", "bad value 'x' for simulation option '2:address'")));

// The programs that put the horn behind a kernel device take the horn's own
// options and refuse those of the simulated bus instead of ignoring them.
TEST(HornOptions, DeviceProgramsRefuseBusOptions) {
  // One string serves all the calls, so each refusal has to replace the message left by the one
  // before.
  std::string error;
  // The space inside the product name is part of the value and is kept.
  const auto horn = parseHornOptions("product=Horn X,address=9,noreply", &error);
  ASSERT_TRUE(horn) << error;
  EXPECT_EQ(horn->productName, "Horn X");
  EXPECT_EQ(horn->horn.address, 9);
  EXPECT_FALSE(horn->replies);
  // One unknown item refuses the whole string, even after a valid address.
  EXPECT_FALSE(parseHornOptions("address=9,horns=2", &error));
  EXPECT_EQ(error, "unknown simulation option 'horns'");
  // The restart time is refused here, although the firmware and type to report after a restart are
  // accepted below.
  EXPECT_FALSE(parseHornOptions("restart=5", &error));
  EXPECT_EQ(error, "unknown simulation option 'restart'");
  EXPECT_FALSE(parseHornOptions("busexception", &error));
  EXPECT_EQ(error, "unknown simulation option 'busexception'");
  // One horn: no items for the others.
  EXPECT_FALSE(parseHornOptions("1:noreply", &error));
  EXPECT_EQ(error, "unknown simulation option '1:noreply'");
  const auto after = parseHornOptions("fwafter=01.07,typeafter=B2", &error);
  ASSERT_TRUE(after) << error;
  // Parsing alone changes no horn: makeHorn has to carry both values over into the Horn it builds.
  const Horn restarting = makeHorn(*after);
  EXPECT_EQ(restarting.firmwareAfter, (std::array<std::uint8_t, 2>{1, 7}));
  EXPECT_EQ(restarting.deviceTypeAfter, 0xB2);
}

}  // namespace
}  // namespace orva::sim
