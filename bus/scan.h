// A scan of a line for slaves: every address at every line setting given,
// one probe each, until done, cancelled or the port fails.
#pragma once

#include "base/cancel.h"
#include "bus/port.h"

#include <optional>
#include <vector>

namespace orva::bus {

struct ScanPlan {
  std::vector<int> addresses;
  std::vector<LineSettings> lines;
  Probe probe;  // its address is each of the addresses in turn
};

struct Found {
  int address = 0;
  LineSettings line;
  Reply reply;
};

struct ScanResult {
  std::vector<Found> answered;  // in the order found
  std::vector<Found> garbled;   // replies that were no frame: the line's settings are near
  int probes = 0;               // made
  int total = 0;                // planned
  bool cancelled = false;
  std::optional<Error> failure;  // the port failed: the scan stopped there
};

class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  // Before probe number done + 1 of total.
  virtual void probing(int done, int total, const LineSettings& line, int address) = 0;
};

ScanResult scan(Port& port, const ScanPlan& plan, ScanObserver* observer, const Cancel* cancel);

}  // namespace orva::bus
