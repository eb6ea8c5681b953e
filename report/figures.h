// What a line's record comes to, counted as the record is read, one entry
// at a time (a million records are never held at once): operations per day
// by result, failures by reason, the firmware of the horns as last seen,
// operations and the median duration per station, and the latest records.
// Each comes out as a chart value, the same for the window and the report.
#pragma once

#include "chart/chart.h"
#include "record/entry.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <vector>

namespace orva::report {

class Figures {
 public:
  // latest: how many of the newest records are kept whole.
  explicit Figures(int latest = 50) : latestKept_(latest) {}

  void add(const record::Entry& entry);

  qint64 count() const { return count_; }
  qint64 failures() const { return failures_; }
  // The first and the last time recorded; empty with no records.
  const QString& first() const { return first_; }
  const QString& last() const { return last_; }
  // The stations recorded, by name.
  QStringList stations() const { return perStation_.keys(); }
  // The newest records, newest first.
  std::vector<record::Entry> latest() const { return {latest_.rbegin(), latest_.rend()}; }

  chart::Chart perDay() const;           // stacked by result
  chart::Chart failuresByReason() const; // Pareto
  chart::Chart firmware() const;         // horns per firmware, as each was last seen
  chart::Chart operationsPerStation() const;
  chart::Chart medianSecondsPerStation() const;

  // Why a record that is no success failed, in a few words: its error up to
  // the first colon ("the horn did not answer"), else its result
  // ("cancelled").
  static QString reasonOf(const record::Entry& entry);

 private:
  struct Station {
    qint64 operations = 0;
    std::vector<std::int64_t> durationsMs;
  };
  struct LastSeen {
    QString at, firmware;
  };
  int latestKept_;
  qint64 count_ = 0, failures_ = 0;
  QString first_, last_;
  QMap<QString, QMap<QString, qint64>> perDay_;  // day, result: count
  QMap<QString, qint64> resultsSeen_;
  QHash<QString, qint64> reasons_;
  QHash<QString, LastSeen> horns_;  // by serial, else path
  QMap<QString, Station> perStation_;
  std::deque<record::Entry> latest_;
};

}  // namespace orva::report
