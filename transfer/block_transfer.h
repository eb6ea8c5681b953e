// Moving FileBuf to the horn: a header command announcing length and blocks,
// then the image in raw output reports of PackageSize bytes each.
#pragma once

#include "link/session.h"

#include <QString>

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
};

struct TransferResult {
  enum class Outcome {
    NoTarget,     // nothing sent
    Refused,      // nothing sent; error says why
    Completed,    // header and every data report written
    WriteFailed,  // stopped at the first failed write; error says where and why
  };
  Outcome outcome = Outcome::NoTarget;
  QString error;
  bool ok() const { return outcome == Outcome::Completed; }
};

// Transfers bytes 0 .. FLen-1 of FileBuf. Stops at the first write that fails:
// a horn given half an image must not be told to run it.
TransferResult HID_send_file(Session& session, TransferObserver* observer);

}  // namespace orva
