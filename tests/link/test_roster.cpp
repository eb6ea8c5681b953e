// Telling a horn that came back from the others, and the simulated wire's
// frame clock.
#include "link/roster.h"
#include "sim/controller.h"

#include <gtest/gtest.h>

namespace orva {
namespace {

// Sets only the path and the serial number, the two facts the cases below vary; the other fields
// keep their defaults.
HidDeviceInfo horn(const char* path, const char* serial) {
  HidDeviceInfo info;
  info.path = path;
  info.serialNumber = serial;
  return info;
}

// One row: the identity remembered for a horn (serial number, path, whether it was the only one),
// the devices present now, and what matchHorn must make of them.
struct MatchCase {
  const char* name;
  HornIdentity who;
  std::vector<HidDeviceInfo> present;
  // An index into present, or -1 where an error is expected.
  int match;
  // The whole error message, compared exactly; empty when a match is expected.
  const char* why;
};

class MatchHornTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchHornTest, FindsItOrSaysWhyNot) {
  const MatchCase& c = GetParam();
  const Result<int> match = matchHorn(c.who, c.present);
  // The result is dereferenced only when it is ok, so a failure compares as -1, which no index can
  // be.
  EXPECT_EQ(match.ok() ? *match : -1, c.match);
  EXPECT_EQ(match.message(), c.why);
}

// A known serial number outranks the path: B, remembered at hidraw1, is found at index 1 on
// hidraw4, and SerialGone refuses the horn now at hidraw1. Without a serial number the path
// decides, and another path is accepted only if the horn was the only one and a single horn is
// present.
INSTANTIATE_TEST_SUITE_P(
    Roster, MatchHornTest,
    ::testing::Values(
        MatchCase{"SerialUnderAnotherPath", {"B", "/dev/hidraw1", false}, {horn("/dev/hidraw1", "A"), horn("/dev/hidraw4", "B")}, 1, ""},
        MatchCase{"SerialGone", {"B", "/dev/hidraw1", false}, {horn("/dev/hidraw1", "A")}, -1,
                  "no horn with serial number B is present"},
        MatchCase{"SerialTwice", {"B", "/dev/hidraw1", false}, {horn("/dev/hidraw1", "B"), horn("/dev/hidraw2", "B")}, -1,
                  "several horns have serial number B"},
        MatchCase{"PathWithoutSerial", {"", "/dev/hidraw2", false}, {horn("/dev/hidraw1", ""), horn("/dev/hidraw2", "")}, 1, ""},
        MatchCase{"OnlyHornUnderAnotherPath", {"", "/dev/hidraw2", true}, {horn("/dev/hidraw5", "")}, 0, ""},
        MatchCase{"NotTheOnlyOneAnyMore", {"", "/dev/hidraw2", true}, {horn("/dev/hidraw5", ""), horn("/dev/hidraw6", "")}, -1,
                  "no horn at /dev/hidraw2, and 2 other horns are present"},
        MatchCase{"OneOfSeveralUnderAnotherPath", {"", "/dev/hidraw2", false}, {horn("/dev/hidraw5", "")}, -1,
                  "no horn at /dev/hidraw2; without a serial number it cannot be told from the other horns"},
        MatchCase{"NoneAtAll", {"", "/dev/hidraw2", true}, {}, -1, "no horn is present"}),
    [](const auto& p) { return std::string(p.param.name); });

// A serial number two horns share tells neither apart: they are known by
// their paths.
TEST(Roster, SharedSerialNumbersDoNotIdentify) {
  const auto entry = [](const char* path, const char* serial, bool target) {
    DeviceEntry e;
    e.info = horn(path, serial);
    e.target = target;
    return e;
  };
  // Entry 0 is not a target, so the index given to identify counts through the whole list, not
  // just the targets.
  const std::vector<DeviceEntry> list = {entry("m", "X", false), entry("a", "S", true), entry("b", "S", true),
                                         entry("c", "T", true)};
  // S is on entries 1 and 2, so the serial number is left empty and path a has to identify the
  // horn.
  EXPECT_EQ(identify(list, 1).serial, "");
  EXPECT_EQ(identify(list, 1).path, "a");
  EXPECT_EQ(identify(list, 3).serial, "T");
  EXPECT_FALSE(identify(list, 3).only);
  // Devices that are not targets do not count: c is the one target of two entries.
  EXPECT_TRUE(identify({entry("m", "T", false), entry("c", "T", true)}, 1).only);
}

// The expected deadlines are the later of the previous one and the start of the frame holding now,
// plus one frame: now 7300 lies in the frame from 7000, which gives 8000.
TEST(FrameClock, OneReportPerFrameOnFrameBoundaries) {
  using namespace std::chrono;
  // Times are offsets from a fixed epoch, so no real clock is involved.
  const sim::FrameClock::time_point epoch{};
  const microseconds frame(1000);
  const struct {
    microseconds now, previous, deadline;
  } cases[] = {
      {microseconds(0), microseconds(0), microseconds(1000)},        // the first frame
      {microseconds(200), microseconds(1000), microseconds(2000)},   // queued behind the last report
      {microseconds(1900), microseconds(1000), microseconds(2000)},  // in a frame of its own: through at its end
      {microseconds(1050), microseconds(1000), microseconds(2000)},  // woken late: still the next frame
      {microseconds(5000), microseconds(1000), microseconds(6000)},  // on a boundary: the frame it starts
      {microseconds(7300), microseconds(7000), microseconds(8000)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sim::nextDeadline(epoch + c.now, epoch + c.previous, frame, epoch), epoch + c.deadline) << c.now.count();
}

}  // namespace
}  // namespace orva
