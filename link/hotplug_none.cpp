/*
 * Supplies no monitor: callers get null and receive no change events.
 */
#include "link/hotplug.h"

namespace orva {

HotplugMonitor* HotplugMonitor::create(QObject*) { return nullptr; }

}  // namespace orva
