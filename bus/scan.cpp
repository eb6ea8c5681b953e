#include "bus/scan.h"

namespace orva::bus {

namespace {

// A request that libmodbus's server, when it awaits another slave's reply,
// reads as one frame of exactly its own length (see kInStepRegister).
bool keepsStep(const Probe& probe) {
  return probe.function == Function::ReadHoldingRegisters && (probe.reg & 0xFF00) == kInStepRegister;
}

}  // namespace

ScanResult scan(Port& port, const ScanPlan& plan, ScanObserver* observer, const Cancel* cancel) {
  ScanResult result;
  result.total = static_cast<int>(plan.addresses.size() * plan.lines.size());
  for (const LineSettings& line : plan.lines) {
    if (const Status set = port.setLine(line); !set) {
      result.failure = set.error();
      return result;
    }
    bool afterAnswer = false;  // the last request on this line was answered
    for (const int address : plan.addresses) {
      if (cancel && cancel->requested()) {
        result.cancelled = true;
        return result;
      }
      if (observer) observer->probing(result.probes, result.total, line, address);
      Probe asked = plan.probe;
      asked.address = address;
      Probe inStep = asked;
      inStep.function = Function::ReadHoldingRegisters;
      inStep.reg = kInStepRegister;
      bool byInStep = false;
      const auto ask = [&] {
        byInStep = !afterAnswer && !keepsStep(asked);
        Result<Reply> heard = port.probe(byInStep ? inStep : asked);
        afterAnswer = heard && heard->kind == Reply::Kind::Answered;
        return heard;
      };
      Result<Reply> reply = ask();
      for (int again = 0; again < plan.retries && reply && reply->kind == Reply::Kind::Silent; ++again) {
        if (cancel && cancel->requested()) break;
        reply = ask();
      }
      if (reply && reply->kind == Reply::Kind::Answered && byInStep) {
        Result<Reply> own = port.probe(asked);
        if (own) afterAnswer = own->kind == Reply::Kind::Answered;
        // A slave that answered the in-step read and not this is shown with
        // the answer it gave.
        if (!own || own->kind == Reply::Kind::Answered) reply = std::move(own);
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
