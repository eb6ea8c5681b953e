/*
 * Asks the horn for its information and, while no reply arrives, alternates batches of zero
 * reports with further requests. A report that comes back ends the loop, even one too short or
 * with a foreign signature, so a successful result may hold a reply without settings. A failed
 * write, a cancel or the report limit ends it with an error.
 */
#include "commands/recover.h"

#include <algorithm>
#include <vector>

namespace orva {

namespace {

bool answered(const InformationReply& reply) {
  return reply.outcome != InformationReply::Outcome::NoReply && reply.outcome != InformationReply::Outcome::NotSent &&
         reply.outcome != InformationReply::Outcome::NoTarget;
}

}  // namespace

int largestTransferReports(const Session& s) {
  const int payload = std::max(1, s.packageSize());
  // Rounds up, so a last, partly filled report counts: 100 bytes at 63 per report give (100 + 62)
  // / 63 = 2.
  return (protocol::kMaxFileSize + protocol::kImagePrefix + payload - 1) / payload;
}

Result<Recovery> recoverHorn(Session& s, int maxReports, const Cancel* cancel,
                             const std::function<void(int sent)>& progress) {
  if (!s.targetReady()) return Session::notPresent();
  Recovery r;
  r.reply = GetDeviceInfomation(s);
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::max(0, s.packageSize())), 0);
  while (!answered(r.reply)) {
    if (r.reply.outcome == InformationReply::Outcome::NotSent)
      return Error(QStringLiteral("the horn stopped taking reports after %1 zero reports: %2")
                       .arg(r.zeroReports)
                       .arg(r.reply.exchange.message()),
                   Fault::Device);
    // Tested after a request, so the horn is asked once more after the last batch; a limit of 0
    // asks once and sends no zeros.
    if (r.zeroReports >= maxReports)
      return Error(QStringLiteral("the horn did not answer after %1 zero reports, the most a transfer can still "
                                  "expect: replug or power-cycle it")
                       .arg(r.zeroReports),
                   Fault::Device);
    // A limit of 1000 goes out as 512 and then 488.
    const int batch = std::min(kRecoverBatch, maxReports - r.zeroReports);
    HidDevice* const device = s.transferTarget();
    for (int i = 0; i < batch; ++i) {
      if (cancel && cancel->requested())
        return Error(QStringLiteral("cancelled after %1 zero reports; the horn has not answered yet").arg(r.zeroReports),
                     Fault::Cancelled);
      const Status written = s.writeData(device, zeros);
      if (!written)
        return Error(QStringLiteral("the horn stopped taking reports after %1 zero reports: %2")
                         .arg(r.zeroReports)
                         .arg(written.message()),
                     Fault::Device);
      ++r.zeroReports;
    }
    if (progress) progress(r.zeroReports);
    r.reply = GetDeviceInfomation(s);
  }
  return r;
}

}  // namespace orva
