// The simulated bus: horns and unrelated HID devices behind the same platform
// interface as the real backend.
#pragma once

#include "link/hid_platform.h"
#include "sim/horn.h"
#include "sim/options.h"

#include <deque>

class QTimer;
#include <vector>

namespace orva::sim {

class Controller;

// One plugged-in simulated device. A horn's state outlives its plugs; a
// device object dies with its plug, and transfers on it then fail.
class Device : public HidDevice {
 public:
  Device(Controller* bus, HidDeviceInfo info, std::shared_ptr<Horn> horn);

  const HidDeviceInfo& info() const override { return info_; }
  QString open() override;
  void close() override { opened_ = false; }
  HidTransfer write(const std::uint8_t* data, int count) override;
  HidTransfer read(std::uint8_t* data, int count) override;

  const std::shared_ptr<Horn>& horn() const { return horn_; }
  bool attached() const { return attached_; }
  bool isOpen() const { return opened_; }

  bool openFails = false;
  bool inUse = false;  // another program holds it
  int dropAfter = -1;  // output reports until it drops off the bus; -1 never

 private:
  friend class Controller;
  Controller* bus_;
  HidDeviceInfo info_;
  std::shared_ptr<Horn> horn_;
  std::deque<std::vector<std::uint8_t>> pending_;  // input reports the horn has queued
  bool attached_ = true;
  bool opened_ = false;
  int written_ = 0;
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

  // The horns' device sides, in bus order; their state lasts for the run.
  const std::vector<std::shared_ptr<Horn>>& horns() const { return horns_; }
  // What is on the bus now.
  const std::vector<std::shared_ptr<Device>>& present() const { return present_; }

  // Plugging or unplugging raises the device-change notification from the
  // event loop, as a real bus does.
  std::shared_ptr<Device> plug(const HidDeviceInfo& info, std::shared_ptr<Horn> horn = nullptr);
  void unplug(const Device* device);
  void plugHorn(std::size_t hornIndex);
  void unplugHorn(std::size_t hornIndex);

  const Options& options() const { return options_; }

 private:
  void notifyChange();
  HidDeviceInfo hornInfo() const;

  Options options_;
  std::vector<std::shared_ptr<Horn>> horns_;
  std::vector<std::shared_ptr<Device>> present_;
  std::vector<std::shared_ptr<Device>> snapshot_;  // the last enumeration
  int nextPath_ = 0;
  QTimer* change_ = nullptr;
};

}  // namespace orva::sim
