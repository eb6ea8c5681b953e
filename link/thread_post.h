// Runs functions on one object's thread, posted from any thread, through
// that thread's event loop. The functions wait in a queue of their own
// behind a std::mutex: what they carry passes from one thread to the other
// under that lock (which the thread sanitizer sees), not only through Qt's
// event queue.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace orva {

class ThreadPost : public QObject {
  Q_OBJECT
 public:
  // Runs the calls on owner's thread (it is not owner's child: it may be a
  // member of something else).
  explicit ThreadPost(QObject* owner);

  // Runs call on that thread when its event loop next runs. Calls still
  // waiting when this object is destroyed never run.
  void post(std::function<void()> call);

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

}  // namespace orva
