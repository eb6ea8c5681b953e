/*
 * Turns udev events of the hidraw subsystem into the changed() signal. create() opens a context
 * and a netlink monitor, filters it, starts receiving and hands both to a UdevMonitor, whose
 * socket notifier runs drain() when events wait. Library calls go through the table that ud()
 * fills once, so create() checks that table before its first call.
 */
#include "backends/hotplug.h"

#include "base/library_loader.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <libudev.h>

namespace orva {

namespace {

// libudev, loaded with the real devices: a run on the simulated horn starts
// without it.
struct Udev {
  decltype(&::udev_new) new_ = nullptr;
  decltype(&::udev_unref) unref = nullptr;
  decltype(&::udev_monitor_new_from_netlink) monitor_new_from_netlink = nullptr;
  decltype(&::udev_monitor_filter_add_match_subsystem_devtype) monitor_filter_add_match_subsystem_devtype = nullptr;
  decltype(&::udev_monitor_enable_receiving) monitor_enable_receiving = nullptr;
  decltype(&::udev_monitor_get_fd) monitor_get_fd = nullptr;
  decltype(&::udev_monitor_receive_device) monitor_receive_device = nullptr;
  decltype(&::udev_monitor_unref) monitor_unref = nullptr;
  decltype(&::udev_device_get_action) device_get_action = nullptr;
  decltype(&::udev_device_unref) device_unref = nullptr;
  bool loaded = false;
};

// The static local runs the lambda on the first call only. One unresolved function is enough to
// leave loaded false, so a table with gaps is not used.
const Udev& ud() {
  static const Udev table = [] {
    Udev u;
    static QLibrary library(QStringLiteral("udev"), 1);  // libudev.so.1; never unloaded
    FunctionLoader resolve(library, QStringLiteral("the udev library"));
    resolve(u.new_, "udev_new");
    resolve(u.unref, "udev_unref");
    resolve(u.monitor_new_from_netlink, "udev_monitor_new_from_netlink");
    resolve(u.monitor_filter_add_match_subsystem_devtype, "udev_monitor_filter_add_match_subsystem_devtype");
    resolve(u.monitor_enable_receiving, "udev_monitor_enable_receiving");
    resolve(u.monitor_get_fd, "udev_monitor_get_fd");
    resolve(u.monitor_receive_device, "udev_monitor_receive_device");
    resolve(u.monitor_unref, "udev_monitor_unref");
    resolve(u.device_get_action, "udev_device_get_action");
    resolve(u.device_unref, "udev_device_unref");
    u.loaded = resolve.problem().isEmpty();
    return u;
  }();
  return table;
}

// Takes over the context and the monitor from create() and releases both in its destructor, the
// monitor before the context it was made from.
class UdevMonitor : public HotplugMonitor {
 public:
  UdevMonitor(QObject* parent, udev* context, udev_monitor* monitor)
      : HotplugMonitor(parent), udev_(context), monitor_(monitor) {
    notifier_ = new QSocketNotifier(ud().monitor_get_fd(monitor_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &UdevMonitor::drain);
  }
  ~UdevMonitor() override {
    ud().monitor_unref(monitor_);
    ud().unref(udev_);
  }

 private:
  // Reads until the monitor has nothing more to give, so events waiting together lead to one
  // signal at most. Actions other than add and remove are consumed without a signal.
  void drain() {
    bool any = false;
    while (udev_device* dev = ud().monitor_receive_device(monitor_)) {
      // The action text belongs to the device, so it is compared before the device is released.
      const char* action = ud().device_get_action(dev);
      if (action && (qstrcmp(action, "add") == 0 || qstrcmp(action, "remove") == 0)) any = true;
      ud().device_unref(dev);
    }
    if (any) emit changed();
  }

  udev* udev_;
  udev_monitor* monitor_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

HotplugMonitor* HotplugMonitor::create(QObject* parent) {
  // Without libudev there are no events: a scan still finds what is there.
  if (!ud().loaded) return nullptr;
  udev* context = ud().new_();
  if (!context) return nullptr;
  // Where a udev daemon runs, listen to its events (sent once the node has
  // its permissions); where none runs, to the kernel's own.
  const char* source = QFileInfo::exists(QStringLiteral("/run/udev/control")) ? "udev" : "kernel";
  udev_monitor* monitor = ud().monitor_new_from_netlink(context, source);
  if (!monitor) {
    ud().unref(context);
    return nullptr;
  }
  // The filter is set before receiving starts, so that events of other subsystems are not queued.
  // No UdevMonitor owns the two handles yet, so a failure here must release both.
  if (ud().monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
      ud().monitor_enable_receiving(monitor) < 0) {
    ud().monitor_unref(monitor);
    ud().unref(context);
    return nullptr;
  }
  return new UdevMonitor(parent, context, monitor);
}

}  // namespace orva
