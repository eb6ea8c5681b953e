/*
 * Queues calls under a mutex and runs them, in posting order, on the owner's thread.
 */
#include "link/thread_post.h"

#include <QMetaObject>

namespace orva {

ThreadPost::ThreadPost(QObject* owner) { moveToThread(owner->thread()); }

void ThreadPost::post(std::function<void()> call) {
  {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  QMetaObject::invokeMethod(this, &ThreadPost::drain, Qt::QueuedConnection);
}

void ThreadPost::drain() {
  std::deque<std::function<void()>> calls;
  {
    const std::lock_guard lock(mutex_);
    // Swapped out so that the calls run unlocked: one may post again without a deadlock.
    calls.swap(calls_);
  }
  for (auto& call : calls) call();
}

}  // namespace orva
