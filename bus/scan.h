// A scan of a line for slaves: every address at every line setting given,
// one probe each (a silent one asked again), until done, cancelled or the
// port fails.
#pragma once

#include "base/cancel.h"
#include "bus/port.h"

#include <optional>
#include <vector>

namespace orva::bus {

// How often a silent address is asked again before the scan moves on. A
// slave built on libmodbus's own server, after a request for another
// address, takes the next frame on the line as that slave's reply and drops
// it; on a line where nobody answered, the request for its own address
// would be that frame. Asking a silent address once more lets every such
// slave take the next request as one.
inline constexpr int kSilentRetries = 1;

struct ScanPlan {
  std::vector<int> addresses;
  std::vector<LineSettings> lines;
  Probe probe;  // its address is each of the addresses in turn
  int retries = kSilentRetries;
};

struct Found {
  int address = 0;
  LineSettings line;
  Reply reply;
};

struct ScanResult {
  std::vector<Found> answered;  // in the order found
  std::vector<Found> garbled;   // replies that were no frame: the line's settings are near
  int probes = 0;               // addresses probed (a silent one asked again counts once)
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
