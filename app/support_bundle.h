// The window's support bundle (Ctrl+Shift+S, or the full-text box's
// button): what the window knows, without asking the horn again, in one
// archive a person can send.
#pragma once

#include "app/dialogs.h"
#include "link/session.h"
#include "ops/operations.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace orva {
class Trace;
namespace record {
class Recorder;
}
}

namespace orva::app {

// What goes into the window's bundle.
struct BundleSources {
  const HidController* controller = nullptr;
  const Session* session = nullptr;
  std::optional<ops::HornState> shown;    // the horn's last answer, if any
  QString statusDetail;                   // why the horn in use has not answered
  record::Recorder* recorder = nullptr;   // none: not recorded
  const Trace* trace = nullptr;
  std::function<void(const QString& line)> log;
};

// Asks where to save the bundle, writes it and says so; a file that must
// not be overwritten (the record, the trace) is refused with why.
void saveBundle(QWidget* window, Dialogs& dialogs, const BundleSources& from);

}  // namespace orva::app
