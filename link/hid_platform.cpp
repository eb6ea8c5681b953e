#include "link/hid_platform.h"

#include "base/expect.h"

#include <QTimer>

namespace orva {

HidController::HidController(QObject* parent) : QObject(parent) {
  // Queued now, delivered when the event loop first runs: the first scan.
  QTimer::singleShot(0, this, &HidController::deviceChange);
}

HidController::~HidController() { checkNoSessions(); }

void HidController::checkNoSessions() const {
  ORVA_EXPECT(sessions_ == 0, "the controller outlives every session on it");
}

}  // namespace orva
