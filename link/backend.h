// Chooses the HID backend of a run: the real devices, or the simulated horn
// when --simulate was given.
#pragma once

#include "link/hid_platform.h"

#include <QString>

#include <memory>
#include <optional>

namespace orva {

struct BackendChoice {
  bool simulate = false;
  QString simulateOptions;  // the text after "--simulate="
};

// Null with error set when the simulation options are bad.
std::unique_ptr<HidController> makeController(const BackendChoice& choice, QString* error);

}  // namespace orva
