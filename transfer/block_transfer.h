// Moving an image to the horn: a header command announcing length and
// blocks, then the image in raw output reports of PackageSize bytes each.
#pragma once

#include "base/cancel.h"
#include "link/session.h"

#include <QString>

#include <cstdint>
#include <span>

namespace orva {

// Who shows a transfer's progress: the window's gauge, the command line's
// progress bar.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  // Before the first data report: progress 0 of maximum (the window draws
  // the transfer in red).
  virtual void started(int maximum) = 0;
  // The offset of the block just written.
  virtual void progress(int offset) = 0;
  // At offsets that are multiples of 65536: time to repaint everything.
  virtual void repaintAll() {}
  // A cancel was asked for: from here on the data reports are zero-filled,
  // remaining of them, and progress goes on to the end.
  virtual void cancelling(int /*remaining*/) {}
};

// Transfers the image: succeeds when the header and every data report were
// written. Fails with Fault::NoTarget when no horn can take it (nothing
// sent); with Fault::Refused when it cannot be sent at all (nothing sent,
// the message says why); with Fault::Device at the first write that fails (the
// message says where and why): a horn given half an image must not be told
// to run it.
//
// With a cancel: asked for before the header, nothing is sent; asked for
// after it, the horn still expects the announced reports, so the rest of
// them go out zero-filled (the horn's receiver finishes and takes commands
// again; the image it got is no valid one) and the transfer fails with
// Fault::Cancelled. A second request stops at once, and the error says how
// many reports the horn still expects.
Status HID_send_file(Session& session, std::span<const std::uint8_t> image, TransferObserver* observer,
                     const Cancel* cancel = nullptr);

// The error of a transfer stopped at once, when the horn still expects
// remaining reports. The front end's own way of recovering the horn is
// added above (ops).
QString reportsStillExpected(int remaining);
// What a safe cancel does while it runs, for both front ends: "cancelling:
// 17 zero reports end the transfer; ...".
QString cancellingText(int remaining);

}  // namespace orva
