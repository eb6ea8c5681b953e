// One runner for per-horn work off the controller's thread: the command
// line's --all, the tests, and every operation of the window on its horn
// (the window's thread never waits on a horn). Each job runs in a thread
// of its own with a Session of its own (made on the controller's thread, its
// horn adopted: such a session never scans). The controller's thread keeps
// running its event loop meanwhile: the scans the jobs ask for (Roster) and
// the bus's own events happen there. The rules are checked in code: the
// runner is made and used on the controller's thread, and the controller
// outlives the sessions on it.
#pragma once

#include "link/hid_platform.h"
#include "link/thread_post.h"

#include <functional>
#include <list>
#include <thread>
#include <vector>

namespace orva::jobs {

class Runner {
 public:
  using Job = std::function<void()>;

  // On the controller's thread.
  explicit Runner(HidController& controller);
  // Waits for the jobs still running: every wait of a job is bounded.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts job in a thread of its own; done, when given, runs on the
  // controller's thread once the job has ended.
  void start(Job job, Job done = {});
  // Jobs started and not yet done.
  int running() const { return static_cast<int>(threads_.size()); }

  // Runs every job at once, each in a thread of its own, and returns when
  // all have ended; the controller's thread runs its event loop meanwhile.
  void runAll(std::vector<Job> jobs);

 private:
  void expectControllerThread() const;

  HidController& controller_;
  ThreadPost post_;  // what ended jobs tell the controller's thread
  std::list<std::thread> threads_;
};

}  // namespace orva::jobs
