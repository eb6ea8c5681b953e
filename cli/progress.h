// Progress on standard error, drawn only on a terminal: a bar for one
// horn's transfer, and one line per horn when several are updated at once.
#pragma once

#include "cli/io.h"
#include "transfer/verified_update.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace orva::cli {

class ProgressBar : public UpdateObserver {
 public:
  ProgressBar(Io& io, int totalBytes);
  ~ProgressBar() override;
  void started(int maximum) override;
  void progress(int offset) override;
  void cancelling(int remaining) override;
  void waiting() override;
  // Completes the bar after a finished transfer.
  void finish();

 private:
  void draw(int percent);
  Io& io_;
  bool enabled_;
  int total_;
  int maximum_ = 0;
  int shown_ = -1;
  QString cancelling_;  // once cancelled: what the rest of the bar is
  QElapsedTimer clock_;  // from the transfer's start
};

// One line per horn, each redrawn in place (the cursor moves up to it and
// back); where standard error is no terminal (a production log), one line
// per event of a horn instead: started, every 25 %, sent, what became of it.
// Each horn's thread reports through its own line; the board serializes the
// output.
class ProgressBoard {
 public:
  // drawn: redrawn in place (by default when standard error is a
  // terminal), or else one line per event.
  ProgressBoard(Io& io, const QStringList& labels, int totalBytes, int drawn = -1);
  ~ProgressBoard();
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  // The observer of horn i's update.
  UpdateObserver* line(int i);
  // Shows what became of horn i.
  void settle(int i, const QString& state);

 private:
  class Line;
  void draw(int i, const QString& state);
  // A line of its own for horn i's event, where nothing is drawn in place.
  void tell(int i, const QString& event);

  std::mutex mutex_;
  Io& io_;
  bool enabled_;
  int total_;
  QStringList labels_;
  std::vector<std::unique_ptr<Line>> lines_;
};

}  // namespace orva::cli
