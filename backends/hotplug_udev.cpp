#include "backends/hotplug.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <libudev.h>

namespace orva {

namespace {

class UdevMonitor : public HotplugMonitor {
 public:
  UdevMonitor(QObject* parent, udev* context, udev_monitor* monitor)
      : HotplugMonitor(parent), udev_(context), monitor_(monitor) {
    notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &UdevMonitor::drain);
  }
  ~UdevMonitor() override {
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }

 private:
  void drain() {
    bool any = false;
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(dev);
      if (action && (qstrcmp(action, "add") == 0 || qstrcmp(action, "remove") == 0)) any = true;
      udev_device_unref(dev);
    }
    if (any) emit changed();
  }

  udev* udev_;
  udev_monitor* monitor_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

HotplugMonitor* HotplugMonitor::create(QObject* parent) {
  udev* context = udev_new();
  if (!context) return nullptr;
  // Where a udev daemon runs, listen to its events (sent once the node has
  // its permissions); where none runs, to the kernel's own.
  const char* source = QFileInfo::exists(QStringLiteral("/run/udev/control")) ? "udev" : "kernel";
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
  if (!monitor) {
    udev_unref(context);
    return nullptr;
  }
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    udev_monitor_unref(monitor);
    udev_unref(context);
    return nullptr;
  }
  return new UdevMonitor(parent, context, monitor);
}

}  // namespace orva
