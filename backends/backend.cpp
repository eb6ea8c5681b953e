/*
 * Turns a BackendChoice into a controller: the hidapi one when simulate is false, otherwise a
 * simulated one built from the parsed option text. Each function that takes a choice parses that
 * text anew, so makeController and checkBackend report the same parse error, while backendInputs
 * answers it with an empty list.
 */
#include "backends/backend.h"

#include "backends/hidapi_backend.h"
#include "sim/controller.h"
#include "sim/options.h"

namespace orva {

Result<std::unique_ptr<HidController>> makeController(const BackendChoice& choice) {
  if (!choice.simulate) return std::unique_ptr<HidController>(std::make_unique<HidapiController>());
  const auto options = sim::parseOptions(choice.simulateOptions);
  if (!options) return options.error();
  auto controller = std::make_unique<sim::Controller>(*options);
  // Options can parse and the simulated bus still fail, which shows only once the controller
  // exists; checkBackend stops at parsing.
  if (controller->busError()) return *controller->busError();
  if (choice.simulationReport) controller->setReportSink(choice.simulationReport);
  if (choice.simulationWarning) controller->setWarningSink(choice.simulationWarning);
  return std::unique_ptr<HidController>(std::move(controller));
}

Status checkBackend(const BackendChoice& choice) {
  if (!choice.simulate) return {};
  if (const auto options = sim::parseOptions(choice.simulateOptions); !options) return options.error();
  return {};
}

QStringList backendInputs(const BackendChoice& choice) {
  if (!choice.simulate) return {};
  const auto options = sim::parseOptions(choice.simulateOptions);
  if (!options || options->replayPath.isEmpty()) return {};
  return {options->replayPath};
}

QString simulationOptionsHelp() { return sim::optionsHelp(); }

}  // namespace orva
