/*
 * Runs jobs on threads of their own and brings their end back to the controller's thread, where
 * the thread is joined, its entry erased and done called. Job threads leave the list and runAll's
 * counter alone, so neither needs a mutex.
 */
#include "jobs/runner.h"

#include "base/expect.h"

#include <QEventLoop>
#include <QThread>

namespace orva::jobs {

Runner::Runner(HidController& controller) : controller_(controller), post_(&controller) {
  expectControllerThread();
}

Runner::~Runner() {
  for (std::thread& t : threads_) t.join();
}

void Runner::expectControllerThread() const {
  ORVA_EXPECT(QThread::currentThread() == controller_.thread(), "jobs are started on the controller's thread");
}

void Runner::start(Job job, Job done) {
  expectControllerThread();
  threads_.emplace_back();
  // List iterators stay valid while other jobs' entries come and go.
  const auto self = std::prev(threads_.end());
  *self = std::thread([this, self, job = std::move(job), done = std::move(done)]() mutable {
    job();
    // The last thing the thread does: the controller's thread joins it.
    post_.post([this, self, done = std::move(done)] {
      self->join();
      threads_.erase(self);
      if (done) done();
    });
  });
}

void Runner::runAll(std::vector<Job> jobs) {
  expectControllerThread();
  // With no job, nothing would ever quit the loop.
  if (jobs.empty()) return;
  QEventLoop loop;
  std::size_t left = jobs.size();
  for (Job& job : jobs)
    start(std::move(job), [&left, &loop] {
      if (--left == 0) loop.quit();
    });
  loop.exec();
}

}  // namespace orva::jobs
