// Chooses the HID backend of a run: the real devices, or the simulated horn
// when --simulate was given. Nothing above this room knows which one it
// talks to.
#pragma once

#include "base/result.h"
#include "link/hid_platform.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace orva {

struct BackendChoice {
  bool simulate = false;
  QString simulateOptions;  // the text after "--simulate="
  // Where the simulated horns' end-of-run report goes (the option "report");
  // standard error when not set.
  std::function<void(const QString&)> simulationReport;
  // Where a warning of the simulation goes at the end of the run (a replay
  // the tool did not use to its end), one line without its newline;
  // standard error when not set.
  std::function<void(const QString&)> simulationWarning;
};

// Fails when the simulation options are bad, naming the bad one.
Result<std::unique_ptr<HidController>> makeController(const BackendChoice& choice);
// The same check alone, before there is an application to make one in.
Status checkBackend(const BackendChoice& choice);

// The files the backend reads (a trace the simulated horn replays), which
// nothing the run writes may be.
QStringList backendInputs(const BackendChoice& choice);

// The help text of the simulation options, for --help.
QString simulationOptionsHelp();

}  // namespace orva
