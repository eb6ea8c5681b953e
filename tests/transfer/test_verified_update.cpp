// The update that waits for the horn to come back, against the simulated bus:
// on this thread, and for several horns at once, each in its own thread.
#include "jobs/runner.h"
#include "link/roster.h"
#include "tests/sim_bus.h"
#include "transfer/firmware_image.h"
#include "transfer/verified_update.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orva {
namespace {

using testing::SimBus;

// A valid image of loader and firmware.
std::vector<std::uint8_t> validImage() {
  const std::vector<std::uint8_t> loader(300, 0x4C);
  std::vector<std::uint8_t> firmware(1000);
  for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<std::uint8_t>(i * 7);
  return buildFirmwareImage(loader, firmware);
}

struct UpdateCase {
  const char* name;
  const char* options;
  UpdateSettings settings;
  VerifiedUpdate::Result result;
  const char* before;
  const char* after;
  const char* error;  // the start of it
  int restarts;       // of the horn, in the end
};

class VerifiedUpdateTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(VerifiedUpdateTest, OnTheControllersThread) {
  const UpdateCase& c = GetParam();
  SimBus bus(c.options);
  ASSERT_TRUE(bus.session.scan());
  Roster roster(bus.controller);
  const HornIdentity who = identify(bus.session.devices(), bus.session.selected());
  const VerifiedUpdate u = updateAndVerify(bus.session, roster, who, validImage(), c.settings, nullptr);
  EXPECT_EQ(u.result, c.result) << u.status.message().toStdString();
  EXPECT_EQ(versionText(u.before), c.before);
  EXPECT_EQ(versionText(u.after), c.after);
  EXPECT_EQ(u.status.message().left(static_cast<qsizetype>(qstrlen(c.error))), c.error) << u.status.message().toStdString();
  EXPECT_EQ(u.bytes, 8208 + 1000);
  EXPECT_EQ(bus.controller.horns()[0]->state.restarts, c.restarts);
}

INSTANTIATE_TEST_SUITE_P(
    Update, VerifiedUpdateTest,
    ::testing::Values(
        UpdateCase{"LeavesTheBusAndReturns", "restart=0,fwafter=01.07", {}, VerifiedUpdate::Result::Updated, "01.00",
                   "01.07", "", 1},
        UpdateCase{"StaysOnTheBus", "fwafter=02.00", {}, VerifiedUpdate::Result::Updated, "01.00", "02.00", "", 1},
        UpdateCase{"SameVersion", "restart=0", {}, VerifiedUpdate::Result::Unchanged, "01.00", "01.00", "", 1},
        UpdateCase{"NotWaitedFor", "restart=0,fwafter=01.07", {false, 60}, VerifiedUpdate::Result::Sent, "01.00", "--",
                   "", 1},
        UpdateCase{"NeverReturns", "restart=600000", {true, 0.3}, VerifiedUpdate::Result::Failed, "01.00", "--",
                   "the horn did not come back within 0.3 s (last: no horn with serial number SIM0001 is present)", 1},
        UpdateCase{"ReturnsAsAnotherType", "restart=0,typeafter=B2", {}, VerifiedUpdate::Result::Failed, "01.00", "--",
                   "after the restart it answers as device type B2, not as the horn", 1},
        UpdateCase{"AnotherTypeGetsNoImage", "type=B2", {}, VerifiedUpdate::Result::Failed, "--", "--",
                   "the device answers as type B2, not as the horn; no image was sent", 0},
        UpdateCase{"SilentHornGetsTheImageButNeverAnswers", "noreply", {true, 0.3}, VerifiedUpdate::Result::Failed, "--",
                   "--", "the horn did not come back within 0.3 s (last: it did not answer: no input report", 1},
        // Without a serial number it is found by its path; a horn that
        // comes back under another path is then the only horn present.
        UpdateCase{"OnlyHornWithoutSerial", "serial=,restart=0,fwafter=01.07", {}, VerifiedUpdate::Result::Updated,
                   "01.00", "01.07", "", 1}),
    [](const auto& p) { return std::string(p.param.name); });

// Several horns at once, each job in its own thread with its own session;
// the scans for them run on this thread's event loop.
TEST(VerifiedUpdate, ThreeHornsAtOnceEachInItsOwnThread) {
  SimBus bus("horns=3,restart=0,fwafter=01.07,pace=50,2:fwafter=01.08");
  ASSERT_TRUE(bus.session.scan());
  Roster roster(bus.controller);
  const std::vector<std::uint8_t> image = validImage();  // one image, read by every job
  struct Job {
    std::unique_ptr<Session> session;
    HornIdentity who;
    VerifiedUpdate result;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < static_cast<int>(bus.session.devices().size()); ++i) {
    DeviceEntry entry = bus.session.devices()[static_cast<std::size_t>(i)];
    ASSERT_TRUE(entry.device);
    ASSERT_TRUE(entry.device->open());
    Job job{std::make_unique<Session>(bus.controller), identify(bus.session.devices(), i), {}};
    job.session->adopt(std::move(entry));
    jobs.push_back(std::move(job));
  }
  jobs::Runner runner(bus.controller);
  std::vector<jobs::Runner::Job> work;
  for (Job& job : jobs)
    work.push_back([&] { job.result = updateAndVerify(*job.session, roster, job.who, image, {true, 10}, nullptr); });
  runner.runAll(std::move(work));

  const char* after[] = {"01.07", "01.08", "01.07"};
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jobs[i].result.result, VerifiedUpdate::Result::Updated) << jobs[i].result.status.message().toStdString();
    EXPECT_EQ(versionText(jobs[i].result.after), after[i]);
    const sim::Horn& horn = *bus.controller.horns()[i];
    EXPECT_EQ(horn.state.restarts, 1);
    EXPECT_TRUE(horn.lastImage.accepted);
    EXPECT_EQ(horn.transfer.image.size(), 9208u);
  }
}

// The last scan may find no time on a busy controller's thread: it tells
// nothing of the horn, and the reason stays what the scans before it found.
TEST(VerifiedUpdate, ALateLastScanKeepsTheLastAnswer) {
  SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  Roster roster(bus.controller);
  DeviceEntry entry = bus.session.devices()[static_cast<std::size_t>(bus.session.selected())];
  ASSERT_TRUE(entry.device && entry.device->open());
  Session session(bus.controller);
  session.adopt(std::move(entry));
  HornIdentity who = identify(bus.session.devices(), bus.session.selected());
  who.serial = QStringLiteral("GONE");
  ReturnResult result;
  std::atomic<bool> done{false};
  std::thread job([&] {
    result = waitForReturn(session, roster, who, 1.5, nullptr, QStringLiteral("Refresh"));
    done = true;
  });
  // The scans run for 0.9 s; then this thread is busy until after the end.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 900) QCoreApplication::processEvents();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  while (!done) QCoreApplication::processEvents();
  job.join();
  QCoreApplication::processEvents();  // the late scan runs, for nobody
  EXPECT_EQ(result.outcome, ReturnResult::Outcome::TimedOut);
  EXPECT_EQ(result.status.message().toStdString(), "the horn did not come back within 1.5 s (last: no horn with serial number GONE is present)");
}

}  // namespace
}  // namespace orva
