/*
 * Simulates a HID bus in memory: the controller keeps the horns and the list of plugged devices,
 * and a device carries reports between its caller and its horn. A write passes the report to the
 * horn and queues the reply for a later read, unless a recorded trace takes over both. A write may
 * also make the device drop off or restart: it is detached at once, while its removal from the
 * list, and a restarting horn's return as a new device, happen on the controller's thread.
 */
#include "sim/controller.h"

#include "link/protocol.h"
#include "orva_settings.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace orva::sim {

namespace {
const QString kDisconnected = QStringLiteral("device disconnected");
const QString kNotOpen = QStringLiteral("device is not open");
}

// Frames are counted from epoch, and the result is the first frame end strictly after both now and
// previous. With a period of 1000 us and now at 2300 us, that is 3000; a second write at 2500,
// with previous at 3000, gets 4000, so two writes never share a frame. The period must not be
// zero.
FrameClock::time_point nextDeadline(FrameClock::time_point now, FrameClock::time_point previous,
                                    std::chrono::microseconds period, FrameClock::time_point epoch) {
  const auto from = std::max({now, previous, epoch}) - epoch;
  const auto frames = from / period + 1;  // the frame that ends after it
  return epoch + frames * period;
}

Device::Device(Controller* bus, HidDeviceInfo info, std::shared_ptr<Horn> horn)
    : bus_(bus), info_(std::move(info)), horn_(std::move(horn)) {}

bool Device::attached() const {
  const std::lock_guard lock(mutex_);
  return attached_;
}

bool Device::isOpen() const {
  const std::lock_guard lock(mutex_);
  return opened_;
}

Status Device::open() {
  const std::lock_guard lock(mutex_);
  if (!attached_) return Error(kDisconnected, Fault::Device);
  if (openFails) return Error(QStringLiteral("Permission denied"), Fault::Device);
  if (inUse) return Error(kDeviceInUse, Fault::InUse);
  opened_ = true;
  return {};
}

void Device::close() {
  const std::lock_guard lock(mutex_);
  opened_ = false;
  pending_.clear();  // as a closed hidraw node drops what it had queued
}

// The caller holds mutex_. The notification ends a read that is waiting, which then reports the
// disconnection instead of sitting out its timeout.
void Device::detachLocked() {
  attached_ = false;
  pending_.clear();
  changed_.notify_all();
}

HidTransfer Device::write(const std::uint8_t* data, int count) {
  FrameClock::time_point through{};
  {
    const std::lock_guard lock(mutex_);
    if (!attached_) return Error(kDisconnected, Fault::Device);
    if (!opened_) return Error(kNotOpen, Fault::Device);
    // The frame is reserved under the lock, so that concurrent writers get successive deadlines;
    // the sleep itself comes after the lock is released.
    if (paceUs > 0 && !replay)
      through = deadline_ = nextDeadline(FrameClock::now(), deadline_, std::chrono::microseconds(paceUs), epoch_);
  }
  // The replay answers by itself, and may keep the trace's pace: outside the
  // device's lock, so that the bus can look at the device meanwhile.
  if (replay) return replay->write(data, count);
  // On the wire: the writer waits as it waits for the bus.
  if (paceUs > 0) std::this_thread::sleep_until(through);

  std::unique_lock lock(mutex_);
  if (!attached_) return Error(kDisconnected, Fault::Device);  // pulled out meanwhile
  // An unrelated device has no horn: its writes are counted and succeed, but no reply is ever
  // queued.
  if (horn_) {
    if (auto reply = horn_->receive(data, count, info_.inputReportLength)) pending_.push_back(std::move(*reply));
    bus_->hornChanged(*horn_);
  }
  // With dropAfter at 3, the third write still reaches the horn and returns its count, but its
  // reply is lost with the queue and the next call fails. A negative dropAfter turns this off, as
  // a negative restartMs does for restarts.
  ++written_;
  const bool dropped = dropAfter >= 0 && written_ >= dropAfter;
  const bool restarted = horn_ && horn_->state.restarts != restartsSeen_ && restartMs >= 0;
  if (horn_) restartsSeen_ = horn_->state.restarts;
  if (dropped || restarted) {
    // Gone at once for this side; the bus takes it off its lists.
    detachLocked();
    // left() may run unplug() right here, which locks this same mutex; holding it would deadlock.
    lock.unlock();
    bus_->left(shared_from_this(), restarted && !dropped);
  }
  return count;
}

HidTransfer Device::read(std::uint8_t* data, int count) {
  std::unique_lock lock(mutex_);
  if (!attached_) return Error(kDisconnected, Fault::Device);
  if (!opened_) return Error(kNotOpen, Fault::Device);
  if (replay) {
    lock.unlock();
    return replay->read(data, count);
  }
  // A silent horn costs the read its whole timeout, as a real one does.
  changed_.wait_for(lock, kReadTimeout, [this] { return !pending_.empty() || !attached_; });
  // Checked before the queue: detaching empties it, so a pulled device would otherwise be reported
  // as a timeout.
  if (!attached_) return Error(kDisconnected, Fault::Device);
  if (pending_.empty())
    return Error(QStringLiteral("no input report within %1 ms").arg(kReadTimeout.count()), Fault::Device);
  std::vector<std::uint8_t> report = std::move(pending_.front());
  pending_.pop_front();
  // A report longer than the caller's buffer is cut; the rest is gone, since the report has left
  // the queue.
  const int n = std::min<int>(count, static_cast<int>(report.size()));
  std::copy_n(report.begin(), n, data);
  return n;
}

Controller::Controller(const Options& options, QObject* parent) : HidController(parent), options_(options) {
  // Changes that come in one burst raise one notification.
  change_ = new QTimer(this);
  change_->setSingleShot(true);
  change_->setInterval(0);
  connect(change_, &QTimer::timeout, this, &HidController::deviceChange);
  if (!options_.replayPath.isEmpty()) {
    // A trace that cannot be loaded does not stop construction: the first horn then answers by
    // itself, and the caller has to look at busError().
    auto replay = Replay::load(options_.replayPath, options_.paceTrace);
    if (replay) replay_ = std::move(*replay);
    else busError_ = replay.error();
  }
  for (int i = 0; i < options_.horns; ++i) {
    // hornOptions_ and horns_ are filled in step, so one index serves both, and the bus slaves
    // below follow the same order. Numbers given to forHorn() start at 1.
    const Options& o = hornOptions_.emplace_back(options_.forHorn(i + 1));
    horns_.push_back(std::make_shared<Horn>(makeHorn(o.device)));
  }
  // Unrelated devices alternate before and after the horns, named and
  // unnamed, so that the horns sit in the middle of the list.
  const auto other = [](int i) {
    HidDeviceInfo info;
    const bool named = i % 2 == 0;
    info.vendorId = named ? 0x046D : 0x0001;
    info.productId = static_cast<std::uint16_t>((named ? 0xC077 : 0x0002) + i);
    info.productName = named ? QStringLiteral("USB Optical Mouse") : QString();
    info.inputReportLength = 9;
    info.outputReportLength = 0;
    return info;
  };
  // Three unrelated devices and two horns give the order 0, 2, horn 1, horn 2, 1.
  for (int i = 0; i < options_.unrelated; i += 2) plug(other(i));
  for (std::size_t h = 0; h < horns_.size(); ++h) plugHorn(h);
  for (int i = 1; i < options_.unrelated; i += 2) plug(other(i));
  change_->stop();  // the start-up notification covers the devices plugged here
  if (!options_.busPath.isEmpty()) {
    std::vector<BusSlave> slaves;
    for (const Options& o : hornOptions_) slaves.push_back(o.busSlave);
    auto line = BusLine::open({options_.busPath, options_.busUnplugAfter, options_.busFlood}, slaves);
    if (line) {
      busLine_ = std::move(*line);
      // The line starts its slaves at address 1 with default settings; this gives them what their
      // horns hold.
      for (const auto& h : horns_) hornChanged(*h);
    } else {
      busError_ = line.error();
    }
  }
}

// Runs under the device's lock when it comes from a write, so it must not lock that device again.
void Controller::hornChanged(const Horn& horn) {
  if (!busLine_) return;
  for (std::size_t i = 0; i < horns_.size(); ++i) {
    if (horns_[i].get() != &horn) continue;
    const HornState& s = horn.state;
    bus::LineSettings line;
    // Capped before the cast, as a rate beyond the int range, say 3000000000, could turn negative.
    // A rate of 0 passes through, and the line treats such a slave as hearing nothing.
    line.baudRate = static_cast<int>(std::min<std::uint32_t>(s.baudRate, 4000000));
    line.parity = protocol::parityLetter(s.parity);
    line.stopBits = protocol::stopBits(s.stopBits);
    busLine_->setSlave(i, s.address, line);
  }
}

Controller::~Controller() {
  checkNoSessions();
  // A trace of more than the tool did is no faithful replay of it: said,
  // though the run itself went as the trace says.
  if (const std::optional<QString> unused = replay_ ? replay_->unused() : std::nullopt) {
    if (warningSink_) warningSink_(*unused);
    else std::fputs(("warning: " + *unused + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
  }
  if (!options_.report) return;
  if (reportSink_) reportSink_(report());
  else std::fputs(report().toLocal8Bit().constData(), stderr);
}

QString Controller::report() const {
  QString text;
  for (std::size_t i = 0; i < horns_.size(); ++i) text += describe(*horns_[i], static_cast<int>(i) + 1);
  return text;
}

QString Controller::describe(const Horn& h, int number) {
  return QString::fromStdString(describeHorn(h, number));
}

HidDeviceInfo Controller::hornInfo(std::size_t hornIndex) const {
  const Options& o = hornOptions_.at(hornIndex);
  HidDeviceInfo info;
  info.vendorId = settings::TargetVendorId;
  info.productId = settings::TargetProductId;
  info.productName = QString::fromStdString(o.device.productName);
  info.inputReportLength = o.device.inputLength;
  info.outputReportLength = o.device.outputLength;
  // The trace is played by the first horn alone, so its report lengths replace the configured ones
  // there.
  if (replay_ && hornIndex == 0) {
    info.inputReportLength = replay_->inputLength();
    info.outputReportLength = replay_->outputLength();
  }
  info.serialNumber = o.serialOf(static_cast<int>(hornIndex) + 1);
  return info;
}

std::shared_ptr<Device> Controller::plug(const HidDeviceInfo& given, std::shared_ptr<Horn> horn) {
  HidDeviceInfo info = given;
  // A horn plugged in again gets a new path, never its earlier one.
  info.path = QStringLiteral("sim:%1").arg(nextPath_++);
  auto device = std::make_shared<Device>(this, std::move(info), std::move(horn));
  present_.push_back(device);
  notifyChange();
  return device;
}

// A device no longer listed is ignored without a notification. One that write() has already
// detached comes through here too; detaching it twice does no harm.
void Controller::unplug(const Device* device) {
  const auto it = std::find_if(present_.begin(), present_.end(), [device](const auto& d) { return d.get() == device; });
  if (it == present_.end()) return;
  {
    // The lock ends before the erase, which may release the last reference to the device and
    // destroy the mutex with it.
    const std::lock_guard lock((*it)->mutex_);
    (*it)->detachLocked();
  }
  present_.erase(it);
  notifyChange();
}

void Controller::left(const std::shared_ptr<Device>& device, bool restarting) {
  const std::weak_ptr<Device> gone = device;
  const auto leave = [this, gone, restarting] {
    // This reference keeps the device alive past unplug(), so that its horn and restartMs can
    // still be read below.
    const auto d = gone.lock();
    if (!d) return;
    unplug(d.get());
    if (!restarting) return;
    const auto at = std::find(horns_.begin(), horns_.end(), d->horn());
    if (at == horns_.end()) return;
    const auto index = static_cast<std::size_t>(at - horns_.begin());
    // With this as the timer's context, a controller destroyed in the meantime gets no call.
    QTimer::singleShot(d->restartMs, this, [this, index] { plugHorn(index); });
  };
  // The bus's lists belong to its thread: from another one, the bus hears of
  // it through its event loop.
  if (QThread::currentThread() == thread()) leave();
  else post_.post(leave);
}

void Controller::plugHorn(std::size_t hornIndex) {
  const Options& o = hornOptions_.at(hornIndex);
  auto device = plug(hornInfo(hornIndex), horns_.at(hornIndex));
  device->openFails = o.openFails;
  device->inUse = o.inUse;
  device->dropAfter = o.device.dropAfter;
  device->restartMs = o.restartMs;
  device->paceUs = o.paceUs;
  if (hornIndex == 0) device->replay = replay_;
  // The horn outlives its devices and its restart count goes on. A new device that began at 0
  // after one restart would take its first write for another restart and drop off again.
  device->restartsSeen_ = horns_[hornIndex]->state.restarts;
}

void Controller::unplugHorn(std::size_t hornIndex) {
  const auto& horn = horns_.at(hornIndex);
  // Returns straight from the loop, because unplug() erases from present_ and invalidates the
  // iteration.
  for (const auto& d : present_)
    if (d->horn() == horn) return unplug(d.get());
}

Status Controller::lastScan() const {
  if (options_.noHid)
    return Error(QStringLiteral("HID devices cannot be used on this system: the simulated HID interface is off"),
                 Fault::Device);
  return {};
}

// The indices given to the callback stay valid for checkOutByIndex() until the next enumeration:
// devices plugged or pulled later change present_, not the snapshot. A callback that stops early
// still leaves the whole list there.
void Controller::enumerate(const EnumerateCallback& callback) {
  snapshot_.clear();
  if (options_.noHid) return;
  snapshot_ = present_;
  for (int i = 0; i < static_cast<int>(snapshot_.size()); ++i)
    if (!callback(snapshot_[static_cast<std::size_t>(i)]->info(), i)) break;
}

std::shared_ptr<HidDevice> Controller::checkOutByIndex(int index) {
  if (index < 0 || index >= static_cast<int>(snapshot_.size())) return nullptr;
  const auto& device = snapshot_[static_cast<std::size_t>(index)];
  // The snapshot may still hold a device that has been pulled out since.
  return device->attached() ? device : nullptr;
}

// Call it on the controller's thread, as a QTimer cannot be started from another; left() switches
// threads for this too.
void Controller::notifyChange() {
  // Delivered from the event loop, never inside a transfer.
  change_->start();
}

}  // namespace orva::sim
