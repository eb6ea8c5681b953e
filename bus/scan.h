// A scan of a line for slaves: every address at every line setting given,
// one probe each (a silent one asked again, and one found by the in-step
// read below asked with the plan's own), until done, cancelled or the port
// fails.
#pragma once

#include "base/cancel.h"
#include "bus/port.h"

#include <optional>
#include <vector>

namespace orva::bus {

// How often a silent address is asked again before the scan moves on.
inline constexpr int kSilentRetries = 1;

// The register read by a request that keeps a slave built on libmodbus's own
// server in step with the line.
//
// Such a slave finds frames by their lengths, never by the silence between
// them, and after a request for another address it reads the next bytes on
// the line as that slave's reply, by the length rule of a reply: for Read
// Holding Registers (0x03) address, function, a byte count, that many bytes,
// CRC. After an answer those bytes are the answer, which the rule reads
// exactly. After a silent address they are our next request: 8 bytes, whose
// third, the register's high byte, the rule takes for the byte count. For
// register 0 that is 0: the slave takes 5 bytes as the reply, and the 3 left
// start the frame it reads as the next request, so it stays out of step for
// the rest of the scan, answering nothing. A request for register 0x03nn is
// 3 + 3 + 2 = 8 bytes long by that rule, exactly the request: the slave
// drops it whole and reads the next request as one.
//
// So every request that follows anything but an answer (the scan's first
// at a line setting too: what the line carried before is unknown) reads
// this register, and a silent address is asked once more: whether such a
// slave took the first request as a request or as another's reply, it takes
// the next one the other way, and its own address, asked twice, reaches it
// once as a request. A slave found by this read is asked again with the
// plan's own request, on a line that is in step after an answer. A slave
// that frames by the 3.5 characters of silence answers either read.
inline constexpr int kInStepRegister = 0x0300;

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
