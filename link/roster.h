// Finding a horn again, and the horns of one run worked on at once. The
// controller, its scans and the opening of devices belong to the
// controller's thread; a job for one horn runs in a thread of its own with a
// Session of its own (Session::adopt) and asks the roster when it must find
// its horn again, after the horn has restarted.
#pragma once

#include "link/hid_platform.h"
#include "link/session.h"
#include "link/thread_post.h"

#include <QString>

#include <vector>

namespace orva {

// What tells a horn from the others when it comes back after a restart: it
// may leave the bus and return under another node, or stay.
struct HornIdentity {
  QString serial;     // its USB serial number, when it has one no other horn present shares
  QString path;       // where it was
  bool only = false;  // it was the only horn present
};

// The identity of the target at entryIndex of a scan's list.
HornIdentity identify(const std::vector<DeviceEntry>& list, int entryIndex);

// Which of the horns present is the one identified (its index): the one
// with its serial number when it has one; otherwise the one at its path, or
// else the only horn present when it was the only one. When none is, the
// error says what was looked for.
Result<int> matchHorn(const HornIdentity& who, const std::vector<HidDeviceInfo>& horns);

class Roster {
 public:
  // Made on the controller's thread.
  explicit Roster(HidController& controller) : controller_(controller), post_(&controller) {}

  // Scans, finds the horn identified, checks it out and opens it: an entry
  // with its device, or without one and opened saying why. From any
  // thread; from another than the controller's, that thread's event loop
  // must be running, and the job waits for it at most waitMs (a busy
  // controller's thread gives an entry saying so).
  DeviceEntry find(const HornIdentity& who, int waitMs);

  // Lets ms milliseconds pass: on the controller's thread with its events
  // running (device changes, the simulated bus's timers), elsewhere asleep.
  void pause(int ms);

 private:
  HidController& controller_;
  ThreadPost post_;  // the scans for jobs on other threads
};

}  // namespace orva
