// The simulated bus: horns and unrelated HID devices behind the same platform
// interface as the real backend.
#pragma once

#include "link/hid_platform.h"
#include "link/thread_post.h"
#include "sim/bus_line.h"
#include "sim/horn.h"
#include "sim/options.h"
#include "sim/replay.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

namespace orva::sim {

class Controller;

using FrameClock = std::chrono::steady_clock;

// The frame clock of a paced endpoint, as the bus's frames for a full-speed
// interrupt endpoint: frames of one period each from epoch on, one report per
// frame. A report handed over at now goes out in the frame after the later
// of now and the previous report's deadline, and is through at that frame's
// end. The deadlines are frame boundaries, absolute: a writer that wakes a
// little late after its last report still makes the next frame, and the
// delays never add up.
FrameClock::time_point nextDeadline(FrameClock::time_point now, FrameClock::time_point previous,
                                    std::chrono::microseconds period, FrameClock::time_point epoch);

// One plugged-in simulated device. A horn's state outlives its plugs; a
// device object dies with its plug, and transfers on it then fail.
// Transfers may come from any one thread; plugging and unplugging happen on
// the bus's thread.
class Device : public HidDevice, public std::enable_shared_from_this<Device> {
 public:
  Device(Controller* bus, HidDeviceInfo info, std::shared_ptr<Horn> horn);

  const HidDeviceInfo& info() const override { return info_; }
  Status open() override;
  void close() override;
  HidTransfer write(const std::uint8_t* data, int count) override;
  HidTransfer read(std::uint8_t* data, int count) override;

  const std::shared_ptr<Horn>& horn() const { return horn_; }
  bool attached() const;
  bool isOpen() const;

  // Set when it is plugged in, before any transfer.
  bool openFails = false;
  bool inUse = false;   // another program holds it
  int dropAfter = -1;   // output reports until it drops off the bus; -1 never
  int restartMs = -1;   // after a restart into a valid image: off the bus this long, then back; -1 stays on
  int paceUs = 0;       // > 0: each output report takes this long on the wire
  std::shared_ptr<Replay> replay;  // set: the trace answers in place of the horn
  // How long a read waits for a report, as the real backend's read does.
  static constexpr std::chrono::milliseconds kReadTimeout{1000};

 private:
  friend class Controller;
  void detachLocked();

  Controller* bus_;
  HidDeviceInfo info_;
  std::shared_ptr<Horn> horn_;
  mutable std::mutex mutex_;  // guards what follows, and the horn while it takes a report
  std::condition_variable changed_;  // a report queued, or the device gone
  std::deque<std::vector<std::uint8_t>> pending_;  // input reports the horn has queued
  bool attached_ = true;
  bool opened_ = false;
  int written_ = 0;
  int restartsSeen_ = 0;
  FrameClock::time_point epoch_ = FrameClock::now();  // its frame clock starts when it is plugged in
  FrameClock::time_point deadline_ = epoch_;          // when the last output report is through
};

class Controller : public HidController {
  Q_OBJECT
 public:
  explicit Controller(const Options& options, QObject* parent = nullptr);
  ~Controller() override;

  // One line per horn: its settings, loader commands and last image.
  QString report() const;
  // The line for one horn, numbered from 1.
  static QString describe(const Horn& horn, int number);

  void enumerate(const EnumerateCallback& callback) override;
  std::shared_ptr<HidDevice> checkOutByIndex(int index) override;
  Status lastScan() const override;
  QString libraryText() const override { return QStringLiteral("simulated"); }

  // The horns' device sides, in bus order; their state lasts for the run.
  const std::vector<std::shared_ptr<Horn>>& horns() const { return horns_; }
  // What is on the bus now.
  const std::vector<std::shared_ptr<Device>>& present() const { return present_; }

  // Plugging or unplugging raises the device-change notification from the
  // event loop, as a real bus does. On the bus's thread only.
  std::shared_ptr<Device> plug(const HidDeviceInfo& info, std::shared_ptr<Horn> horn = nullptr);
  void unplug(const Device* device);
  void plugHorn(std::size_t hornIndex);
  void unplugHorn(std::size_t hornIndex);

  const Options& options() const { return options_; }
  // The RS-485 side could not be set up (the option bus); the run cannot go on.
  const std::optional<Error>& busError() const { return busError_; }
  BusLine* busLine() const { return busLine_.get(); }
  // Where the report of the option "report" goes at the end of the run;
  // standard error when not set.
  void setReportSink(std::function<void(const QString&)> sink) { reportSink_ = std::move(sink); }
  // Where a warning goes at the end of the run, one line without its
  // newline; standard error when not set.
  void setWarningSink(std::function<void(const QString&)> sink) { warningSink_ = std::move(sink); }

 private:
  friend class Device;
  // From a device's transfer, on whatever thread: the device has left the
  // bus (and comes back after restartMs when it restarts).
  void left(const std::shared_ptr<Device>& device, bool restarting);
  void notifyChange();
  HidDeviceInfo hornInfo(std::size_t hornIndex) const;
  // From a device's transfer: the horn's settings may have changed; the bus
  // hears of them. Under the device's lock.
  void hornChanged(const Horn& horn);

  Options options_;
  std::vector<Options> hornOptions_;  // each horn's, its own items applied
  std::vector<std::shared_ptr<Horn>> horns_;
  std::vector<std::shared_ptr<Device>> present_;
  std::vector<std::shared_ptr<Device>> snapshot_;  // the last enumeration
  int nextPath_ = 0;
  QTimer* change_ = nullptr;
  std::function<void(const QString&)> reportSink_;
  std::function<void(const QString&)> warningSink_;
  ThreadPost post_{this};  // what devices in other threads tell the bus
  std::unique_ptr<BusLine> busLine_;
  std::shared_ptr<Replay> replay_;  // the first horn's, with the option replay
  std::optional<Error> busError_;
};

}  // namespace orva::sim
