// A progress bar on standard error for transfers, drawn only on a terminal.
#pragma once

#include "transfer/block_transfer.h"

namespace orva::cli {

class ProgressBar : public TransferObserver {
 public:
  explicit ProgressBar(int totalBytes);
  ~ProgressBar() override;
  void started(int maximum) override;
  void progress(int offset) override;
  // Completes the bar after a finished transfer.
  void finish();

 private:
  void draw(int percent);
  bool enabled_;
  int total_;
  int maximum_ = 0;
  int shown_ = -1;
};

}  // namespace orva::cli
