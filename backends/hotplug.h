// Notices HID devices coming and going. On Linux a libudev monitor on the
// hidraw subsystem, read from the Qt event loop; on Windows the device
// notifications of the HID interface class, sent to a message-only window.
#pragma once

#include <QObject>

namespace orva {

class HotplugMonitor : public QObject {
  Q_OBJECT
 public:
  // Null where this platform has no monitor; the tool then scans only at
  // start-up.
  static HotplugMonitor* create(QObject* parent);

 signals:
  // A hidraw node was added or removed (one signal per event; callers settle
  // bursts themselves).
  void changed();

 protected:
  using QObject::QObject;
};

}  // namespace orva
