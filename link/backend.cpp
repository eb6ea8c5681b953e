/*
 * Makes the real HID controller unless simulation is asked for; the option text is parsed in that
 * case alone, and a bad one yields null.
 */
#include "link/backend.h"

#include "sim/controller.h"
#include "link/hidapi_backend.h"
#include "sim/options.h"

namespace orva {

std::unique_ptr<HidController> makeController(const BackendChoice& choice, QString* error) {
  if (!choice.simulate) return std::make_unique<HidapiController>();
  const auto options = sim::parseOptions(choice.simulateOptions, error);
  if (!options) return nullptr;
  return std::make_unique<sim::Controller>(*options);
}

}  // namespace orva
