/*
 * Gives every caller a null monitor, so no hot-plug events arrive.
 */
#include "backends/hotplug.h"

namespace orva {

HotplugMonitor* HotplugMonitor::create(QObject*) { return nullptr; }

}  // namespace orva
