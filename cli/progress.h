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

// One horn's transfer. On a terminal a bar, redrawn in place, after a line
// that names the horn, its version before and the file; where standard error
// is no terminal (a log), a line at least every 5 s while reports go out.
// The bytes counted are the file's own.
class ProgressBar : public UpdateObserver {
 public:
  // who: the horn ("SIM0001"), file: the file's name, fileBytes its size.
  ProgressBar(Io& io, qint64 fileBytes, QString who = {}, QString file = {});
  ~ProgressBar() override;
  void asked(const std::optional<FirmwareVersion>& before) override;
  void started(int maximum) override;
  void progress(int offset) override;
  void cancelling(int remaining) override;
  void waiting() override;
  // Completes the bar after a finished transfer.
  void finish();
  // In a log, a line at least this often while reports go out.
  static constexpr qint64 kLogEveryMs = 5000;
  void setLogEvery(qint64 ms) { logEveryMs_ = ms; }

 private:
  void draw(int percent);
  // How far it is: "of 1500000 bytes, 310 KiB/s, 4 s left".
  QString state(int percent) const;
  Io& io_;
  bool enabled_;
  qint64 total_;
  QString who_, file_;
  int maximum_ = 0;
  int shown_ = -1;
  QString cancelling_;  // once cancelled: what the rest of the bar is
  bool waiting_ = false;  // sent: the horn's return is waited for
  QElapsedTimer clock_;  // from the transfer's start
  qint64 toldAt_ = 0;    // in a log: when the last line went out (ms on clock_)
  qint64 logEveryMs_ = kLogEveryMs;
};

// One line per horn, each redrawn in place (the cursor moves up to it and
// back); where the terminal has fewer rows than that takes (32 horns on
// 24 rows), a grid of short cells instead, several horns to a row, each
// named by its number. Where standard error is no terminal (a production
// log), one line per event of a horn instead, naming the horn: started,
// every 25 %, sent, what became of it. Each horn's thread reports through
// its own line; the board serializes the output.
class ProgressBoard {
 public:
  // drawn: redrawn in place (by default when standard error is a
  // terminal), or else one line per event. names: each horn's short name in
  // a grid cell (by default 1, 2, ...).
  ProgressBoard(Io& io, const QStringList& labels, qint64 totalBytes, int drawn = -1, QStringList names = {});
  ~ProgressBoard();
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  // The observer of horn i's update.
  UpdateObserver* line(int i);
  // Shows what became of horn i.
  void settle(int i, const QString& state);
  // Drawn as a grid, the horns too many for a line each.
  bool grid() const { return gridColumns_ > 0; }

 private:
  class Line;
  // Horn i's line says state; its grid cell says cell.
  void draw(int i, const QString& state, const QString& cell);
  // Row row of the grid, its cells as they stand, cut to the terminal now.
  QString gridRow(int row) const;
  // A line of its own for horn i's event, where nothing is drawn in place.
  void tell(int i, const QString& event);

  std::mutex mutex_;
  Io& io_;
  bool enabled_;
  qint64 total_;
  QStringList labels_;
  std::vector<std::unique_ptr<Line>> lines_;
  // The grid: horns to a row (0: a line each), the cells' width, what each
  // cell says.
  int gridColumns_ = 0;
  int cellWidth_ = 0;
  QStringList names_;
  QStringList cells_;
};

}  // namespace orva::cli
