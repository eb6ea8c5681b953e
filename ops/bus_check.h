// A check of one slave on the horn's RS-485 line: the request at its
// address and line settings, and what came back, as an outcome both the
// command line's 'bus check' and 'set --check-bus' present.
#pragma once

#include "bus/line.h"
#include "bus/port.h"
#include "ops/operations.h"

#include <QString>

#include <optional>

namespace orva::ops {

// What a check asked and what it heard.
struct BusCheck {
  QString port;
  int address = 0;
  bus::LineSettings line;
  bus::Probe probe;
  std::optional<bus::Reply> reply;  // none when the port could not be used
};

// The word for what a slave did: "answered", "silent", "garbled".
QString resultWord(bus::Reply::Kind kind);

// Opens the port with the line settings, probes the slave once and closes
// it. The outcome's result is "answered", "silent" or "garbled" (a Fault of
// its own), or "failed" when the port could not be opened or read; its
// sentence is the line that says what came of it; busCheck holds the facts.
Outcome checkBus(const QString& port, int address, const bus::LineSettings& line, const bus::Probe& probe,
                 BusCheck* facts);

}  // namespace orva::ops
