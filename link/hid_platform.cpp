#include "link/hid_platform.h"

#include <QTimer>

namespace orva {

HidController::HidController(QObject* parent) : QObject(parent) {
  // Queued now, delivered when the event loop first runs: the first scan.
  QTimer::singleShot(0, this, &HidController::deviceChange);
}

}  // namespace orva
