#include "bus/scan.h"

namespace orva::bus {

ScanResult scan(Port& port, const ScanPlan& plan, ScanObserver* observer, const Cancel* cancel) {
  ScanResult result;
  result.total = static_cast<int>(plan.addresses.size() * plan.lines.size());
  for (const LineSettings& line : plan.lines) {
    if (const Status set = port.setLine(line); !set) {
      result.failure = set.error();
      return result;
    }
    for (const int address : plan.addresses) {
      if (cancel && cancel->requested()) {
        result.cancelled = true;
        return result;
      }
      if (observer) observer->probing(result.probes, result.total, line, address);
      Probe probe = plan.probe;
      probe.address = address;
      Result<Reply> reply = port.probe(probe);
      for (int again = 0; again < plan.retries && reply && reply->kind == Reply::Kind::Silent; ++again) {
        if (cancel && cancel->requested()) break;
        reply = port.probe(probe);
      }
      if (!reply) {
        result.failure = reply.error();
        return result;
      }
      ++result.probes;
      if (reply->kind == Reply::Kind::Answered) result.answered.push_back({address, line, *reply});
      if (reply->kind == Reply::Kind::Garbled) result.garbled.push_back({address, line, *reply});
    }
  }
  return result;
}

}  // namespace orva::bus
