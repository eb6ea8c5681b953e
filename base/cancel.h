// A request to stop a job, from another thread or a signal handler: the
// first request asks for a safe stop (a transfer ends the horn's announced
// blocks with zero reports), a second one for stopping at once.
#pragma once

#include <atomic>

namespace orva {

class Cancel {
 public:
  // Async-signal-safe: a lock-free counter.
  void request() noexcept {
    if (level_.load() < 2) level_.fetch_add(1);
  }
  bool requested() const noexcept { return level_.load() > 0; }
  bool immediate() const noexcept { return level_.load() > 1; }
  void reset() noexcept { level_.store(0); }

 private:
  std::atomic<int> level_{0};
  static_assert(std::atomic<int>::is_always_lock_free);
};

}  // namespace orva
