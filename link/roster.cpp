/*
 * Recognises a horn again after a restart and opens it for the job that asks. identify notes what
 * tells the horn apart; findHere scans, lets matchHorn choose among the targets present and opens
 * just that one. Roster::find runs this directly on the controller's thread, or posts it there and
 * waits a bounded time. A failure comes back as an entry without a device.
 */
#include "link/roster.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orva {

// A serial number counts only if no other target in the list shares it: two horns that both report
// "A7" get an empty serial and are told apart by path. An index outside the list throws from at().
HornIdentity identify(const std::vector<DeviceEntry>& list, int entryIndex) {
  const DeviceEntry& me = list.at(static_cast<std::size_t>(entryIndex));
  HornIdentity who;
  who.path = me.info.path;
  int horns = 0;
  bool sharedSerial = false;
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    const DeviceEntry& e = list[static_cast<std::size_t>(i)];
    if (!e.target) continue;
    ++horns;
    if (i != entryIndex && e.info.serialNumber == me.info.serialNumber) sharedSerial = true;
  }
  if (!sharedSerial) who.serial = me.info.serialNumber;
  who.only = horns == 1;
  return who;
}

Result<int> matchHorn(const HornIdentity& who, const std::vector<HidDeviceInfo>& horns) {
  const auto found = [&](const auto& same) {
    int match = -1;
    for (int i = 0; i < static_cast<int>(horns.size()); ++i) {
      if (!same(horns[static_cast<std::size_t>(i)])) continue;
      if (match >= 0) return -2;  // more than one
      match = i;
    }
    return match;
  };
  QString reason;
  // A serial number decides alone: if it is absent or doubled among the horns, neither path nor
  // only is tried.
  if (!who.serial.isEmpty()) {
    const int at = found([&](const HidDeviceInfo& h) { return h.serialNumber == who.serial; });
    if (at >= 0) return at;
    reason = at == -2 ? QStringLiteral("several horns have serial number %1").arg(who.serial)
                      : QStringLiteral("no horn with serial number %1 is present").arg(who.serial);
  } else if (const int at = found([&](const HidDeviceInfo& h) { return h.path == who.path; }); at >= 0) {
    return at;
  } else if (who.only && horns.size() == 1) {
    // The path has changed, but one horn then and one now are taken as the same.
    return 0;
  } else if (horns.empty()) {
    reason = QStringLiteral("no horn is present");
  } else if (who.only) {
    reason = QStringLiteral("no horn at %1, and %2 other horns are present").arg(who.path).arg(horns.size());
  } else {
    reason = QStringLiteral("no horn at %1; without a serial number it cannot be told from the other horns")
                 .arg(who.path);
  }
  return Error(reason, Fault::Device);
}

namespace {

// On the controller's thread.
DeviceEntry findHere(HidController& controller, const HornIdentity& who) {
  // Both lists grow together, because matchHorn counts horns only while checkOutByIndex wants the
  // scan's index: with a keyboard at 0 and horns at 1 and 2, match 1 becomes index 2.
  std::vector<HidDeviceInfo> horns;
  std::vector<int> indexes;
  controller.enumerate([&](const HidDeviceInfo& device, int index) {
    if (Session::isTarget(device)) {
      horns.push_back(device);
      indexes.push_back(index);
    }
    return true;
  });
  DeviceEntry entry;
  const Result<int> match = matchHorn(who, horns);
  if (!match) {
    entry.opened = match.error();
    return entry;
  }
  const int at = *match;
  entry.info = horns[static_cast<std::size_t>(at)];
  entry.target = true;
  entry.text = Session::entryText(entry.info) + QStringLiteral("<== Get Target Device");
  // Only this horn is checked out and opened: the others may be in other
  // jobs' hands.
  entry.device = controller.checkOutByIndex(indexes[static_cast<std::size_t>(at)]);
  if (!entry.device) {
    entry.opened = Error(QStringLiteral("it was unplugged during the scan"), Fault::Device);
  } else if (const Status opened = entry.device->open(); !opened) {
    entry.opened = opened;
    entry.device.reset();
  }
  return entry;
}

}  // namespace

DeviceEntry Roster::find(const HornIdentity& who, int waitMs) {
  // Posting and waiting here would block the very event loop that has to run the call.
  if (QThread::currentThread() == controller_.thread()) return findHere(controller_, who);
  // Shared with the call on the controller's thread, which may outlive this
  // wait when that thread is slow.
  struct Call {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    DeviceEntry entry;
  };
  auto call = std::make_shared<Call>();
  post_.post([&controller = controller_, call, who] {
    // The scan runs before the mutex is taken, since a waiter whose time is up needs that mutex to
    // return.
    DeviceEntry entry = findHere(controller, who);
    const std::lock_guard lock(call->mutex);
    call->entry = std::move(entry);
    call->finished = true;
    call->done.notify_one();
  });
  std::unique_lock lock(call->mutex);
  // The predicate also covers a call that finished before the wait began.
  if (!call->done.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)), [&] { return call->finished; })) {
    DeviceEntry none;
    none.opened = Error(QStringLiteral("the scan for it did not run within %1 ms").arg(waitMs), Fault::Device);
    none.late = true;
    return none;
  }
  return std::move(call->entry);
}

void Roster::pause(int ms) {
  if (QThread::currentThread() != controller_.thread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  // Handlers of other events can run inside this nested loop, so state may change across the
  // pause.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace orva
