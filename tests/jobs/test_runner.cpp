// The job runner: jobs in threads of their own while the controller's thread
// runs its events, and the thread rules it and the session check in code.
#include "jobs/runner.h"
#include "link/roster.h"
#include "tests/sim_bus.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace orva {
namespace {

using testing::SimBus;

TEST(Runner, JobsRunAtOnceOffTheControllersThreadAndEndOnIt) {
  SimBus bus;
  jobs::Runner runner(bus.controller);
  std::mutex mutex;
  std::set<std::thread::id> where;
  std::atomic<int> inside{0};
  int most = 0;
  std::vector<jobs::Runner::Job> work;
  for (int i = 0; i < 3; ++i)
    work.push_back([&] {
      const int now = ++inside;
      {
        const std::lock_guard lock(mutex);
        where.insert(std::this_thread::get_id());
        most = std::max(most, now);
      }
      // Each waits until all three are in, or gives up: they run at once.
      for (int k = 0; k < 200 && inside < 3; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --inside;
    });
  runner.runAll(std::move(work));
  EXPECT_EQ(most, 3);
  EXPECT_EQ(where.size(), 3u);
  EXPECT_EQ(where.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(runner.running(), 0);

  // A job that ends tells its end on the controller's thread.
  QThread* doneOn = nullptr;
  bool finished = false;
  runner.start([] {}, [&] {
    doneOn = QThread::currentThread();
    finished = true;
  });
  for (int k = 0; k < 400 && !finished; ++k) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(doneOn, bus.controller.thread());
  EXPECT_EQ(runner.running(), 0);
}

// A job asks the controller's thread to find its horn; that thread's events
// run while the runner waits, so the scan happens.
TEST(Runner, AJobsScanRunsOnTheControllersThread) {
  SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  Roster roster(bus.controller);
  const HornIdentity who = identify(bus.session.devices(), bus.session.selected());
  bus.session.release();
  DeviceEntry found;
  jobs::Runner runner(bus.controller);
  runner.runAll({[&] { found = roster.find(who, 5000); }});
  EXPECT_TRUE(found.device) << found.opened.message().toStdString();
}

// The scan of a busy controller's thread is waited for no longer than asked.
TEST(Runner, AScanOnABusyControllerIsWaitedForAsLongAsAsked) {
  SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  Roster roster(bus.controller);
  const HornIdentity who = identify(bus.session.devices(), bus.session.selected());
  DeviceEntry found;
  // The controller's thread does not run its events while it joins.
  std::thread job([&] { found = roster.find(who, 50); });
  job.join();
  EXPECT_FALSE(found.device);
  EXPECT_EQ(found.opened.message(), "the scan for it did not run within 50 ms");
  QCoreApplication::processEvents();  // the late scan runs, for nobody
}

#ifndef _WIN32
using RunnerDeathTest = ::testing::Test;

TEST(RunnerDeathTest, TheThreadRulesAreChecked) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // A session that adopted its horn never scans: the scan would free the
  // devices in other jobs' hands.
  EXPECT_DEATH(
      {
        SimBus bus;
        bus.session.scan();
        Session job(bus.controller);
        job.adopt(bus.session.devices()[0]);
        job.scan();
      },
      "a session that adopted its horn never scans");
  // Scans belong to the controller's thread.
  EXPECT_DEATH(
      {
        SimBus bus;
        std::thread elsewhere([&] { bus.session.scan(); });
        elsewhere.join();
      },
      "scans run on the controller's thread");
  // The controller outlives the sessions on it.
  EXPECT_DEATH(
      {
        auto bus = std::make_unique<sim::Controller>(testing::simOptions());
        auto* leaked = new Session(*bus);
        (void)leaked;
        bus.reset();
      },
      "the controller outlives every session on it");
}
#endif

}  // namespace
}  // namespace orva
