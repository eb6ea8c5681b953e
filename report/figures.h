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

#include <array>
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
    std::vector<std::uint32_t> durationsMs;  // 4 bytes a record: 49 days at most
  };
  // Each horn's firmware as last seen, in 16 bytes a horn (a line's record
  // of a million horns holds a million): a table of slots by a 64-bit hash
  // of the horn's serial, else its path (two horns of one hash would count
  // as one: among a million horns, a chance of about one in thirty million),
  // each with the time the horn was last seen, in ms, and its firmware, an
  // index of firmwares_.
  class Horns {
   public:
    void seen(std::uint64_t horn, std::int64_t atMs, std::uint32_t firmware);
    // For each horn, its firmware's index.
    template <typename F>
    void each(F f) const {
      for (const Part& part : parts_)
        for (const Slot& s : part.places)
          if (s.horn != 0) f(static_cast<std::uint32_t>(s.seen & kFirmwareMask));
    }

   private:
    static constexpr int kFirmwareBits = 22;
    static constexpr std::uint64_t kFirmwareMask = (std::uint64_t(1) << kFirmwareBits) - 1;
    struct Slot {
      std::uint64_t horn = 0;  // 0: free
      std::uint64_t seen = 0;  // the time << kFirmwareBits | the firmware
    };
    // In parts by the hash's top bits, each grown alone: the table never
    // holds its old and its new slots whole at once.
    struct Part {
      std::vector<Slot> places;
      std::size_t used = 0;
    };
    static Slot* find(Part& part, std::uint64_t horn);
    static void grow(Part& part);
    std::array<Part, 64> parts_;
  };
  int latestKept_;
  qint64 count_ = 0, failures_ = 0;
  QString first_, last_;
  QMap<QString, QMap<QString, qint64>> perDay_;  // day, result: count
  QMap<QString, qint64> resultsSeen_;
  QHash<QString, qint64> reasons_;
  Horns horns_;
  QStringList firmwares_;
  QHash<QString, std::uint32_t> firmwareIndex_;
  QMap<QString, Station> perStation_;
  std::deque<record::Entry> latest_;
};

}  // namespace orva::report
