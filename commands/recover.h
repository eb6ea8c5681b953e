// A horn left in the middle of a block transfer (a program killed, a cable
// pulled) still expects the rest of the announced data reports and takes
// whatever comes next as data, commands too. Recovering it needs no
// knowledge of the transfer: zero reports end it (the image the horn then
// holds is no valid one, and no "Jump Loader" follows, so it keeps its
// firmware), and outside a transfer the horn ignores them (no frame marker).
#pragma once

#include "base/cancel.h"
#include "base/result.h"
#include "commands/device_info.h"
#include "link/session.h"

#include <functional>

namespace orva {

struct Recovery {
  int zeroReports = 0;     // sent before the horn answered
  InformationReply reply;  // its answer
};

// Zero reports in a batch between two information requests.
inline constexpr int kRecoverBatch = 512;

// The most zero reports a horn can still expect: the largest image's
// worth at the session's report size.
int largestTransferReports(const Session& session);

// Asks the horn for its information; while it gives no answer, sends a
// batch of zero reports and asks again, until it answers (with the horn
// family's signature or not) or maxReports have gone out. Tells progress
// the reports sent so far. Fails when no horn is present, a write fails,
// the horn still does not answer, or a cancel stops it.
Result<Recovery> recoverHorn(Session& session, int maxReports, const Cancel* cancel = nullptr,
                             const std::function<void(int sent)>& progress = {});

}  // namespace orva
