// Channel switches and loader commands: their frames, and the horn's state.
#include "commands/one_way.h"
#include "tests/sim_bus.h"

#include <gtest/gtest.h>

#include <functional>

namespace orva {
namespace {

// Sends each command that gets no reply to a simulated horn and checks the one frame the horn
// accepted. Each row holds the call to make and the bytes expected at 1, 3 and 4 of the frame. The
// last test follows the effect instead: the horn's channels and loader counters change while it is
// plugged in, and stay as they are once it is gone.
struct OneWayCase {
  const char* name;
  std::function<void(Session&)> send;
  std::uint8_t command, selector, parameter;
};

class OneWayTest : public ::testing::TestWithParam<OneWayCase> {};

TEST_P(OneWayTest, FrameCarriesCommandSelectorAndParameterOnly) {
  testing::SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  // leftovers of an earlier transfer in the report buffer
  ASSERT_TRUE(bus.session.writeData(bus.session.transferTarget(), std::vector<std::uint8_t>(64, 0x77)));
  GetParam().send(bus.session);
  const auto& accepted = bus.controller.horns()[0]->accepted;
  // Neither the scan nor the 0x77 bytes count as an accepted frame, so the single one is the
  // command's.
  ASSERT_EQ(accepted.size(), 1u);
  const auto& f = accepted[0];
  EXPECT_EQ(f[1], GetParam().command);
  EXPECT_EQ(f[3], GetParam().selector);
  EXPECT_EQ(f[4], GetParam().parameter);
  // If the command did not clear the buffer first, 0x77 would still stand here.
  for (int i = 5; i <= 30; ++i) EXPECT_EQ(f[static_cast<std::size_t>(i)], 0) << i;
  EXPECT_FALSE(bus.session.readReport()) << "no reply";
}

// For a channel the selector is its number and the parameter is 1 for on, 0 for off; the loader
// commands leave both zero.
INSTANTIATE_TEST_SUITE_P(
    Commands, OneWayTest,
    ::testing::Values(OneWayCase{"Lt0On", [](Session& s) { (void)switchChannel(s, 0, true); }, 0x10, 0, 1},
                      OneWayCase{"Lt1On", [](Session& s) { (void)switchChannel(s, 1, true); }, 0x10, 1, 1},
                      OneWayCase{"Lt1Off", [](Session& s) { (void)switchChannel(s, 1, false); }, 0x10, 1, 0},
                      OneWayCase{"CallLoader", [](Session& s) { (void)callLoader(s); }, 0x40, 0, 0},
                      OneWayCase{"JumpLoader", [](Session& s) { (void)jumpLoader(s); }, 0x41, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(OneWay, HornStateFollowsAndNothingGoesWithoutTarget) {
  testing::SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  // Taken while the horn is plugged in and read again after it is unplugged, so the horn object
  // must outlive its place on the bus.
  const sim::HornState& state = bus.controller.horns()[0]->state;
  (void)switchChannel(bus.session, 1, true);
  (void)callLoader(bus.session);
  (void)jumpLoader(bus.session);
  EXPECT_EQ(state.channels, (std::array<bool, 2>{false, true}));
  EXPECT_EQ(state.loaderCalls, 1);
  EXPECT_EQ(state.loaderJumps, 1);

  bus.controller.unplugHorn(0);
  // The new scan finds no horn and leaves the session without a target, so the jump below must not
  // raise the count.
  bus.session.scan();
  (void)jumpLoader(bus.session);
  EXPECT_EQ(state.loaderJumps, 1);
}

}  // namespace
}  // namespace orva
