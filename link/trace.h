// The wire trace: one line per report written or read, so that a technician
// can send us what happened between the tool and the horn.
#pragma once

#include "base/result.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orva {

// One line of a trace, read back.
struct TraceLine {
  char direction = 'W';             // 'W' written, 'R' read
  int count = 0;                    // bytes that went through, or were attempted
  std::vector<std::uint8_t> bytes;  // what went through
  std::optional<QString> failure;   // the reason, for a report that did not go through
  std::optional<std::chrono::microseconds> time;  // since the trace's first line, when timed

  // The line as the trace writes it, without its time and newline.
  QByteArray text() const;
};

class Trace {
 public:
  using ErrorSink = std::function<void(const QString& error)>;

  // Opens (creates or truncates) the file; the error names the file.
  Status open(const QString& path);
  bool isOpen() const { return file_.isOpen() || inMemory_; }
  // Keeps the lines in memory as well (or alone, without a file), up to a
  // bound (the oldest go first), for a support bundle.
  void keepInMemory(qsizetype bound = 4 << 20) {
    inMemory_ = true;
    memoryBound_ = bound;
  }
  // Ends every line written to the file with the time since the trace's
  // first line, " @S.UUUUUU" (seconds), so that a replay of it can keep its
  // pace. The lines kept in memory always have it.
  void setTimed(bool timed) { timed_ = timed; }
  // The lines kept in memory.
  const QByteArray& kept() const { return kept_; }
  const QString& path() const { return path_; }
  // The trace is written to this file (also under another name or link).
  bool isFile(const QString& path) const;

  // "W 65: 00 02 22 ..." for a report that went through.
  void transfer(char direction, const std::uint8_t* data, int count);
  // "R 65 failed: <reason>" for a report that did not.
  void failed(char direction, int attempted, const QString& reason);

  // Told once, at the first line that could not be written ("cannot write
  // trace file 'x': No space left on device"); the trace is written no
  // further. A reader that stops reading is waited for 2 s at most. The
  // transfers go on.
  void setErrorSink(ErrorSink sink) { errorSink_ = std::move(sink); }
  // Whether every line so far was written, or why not.
  Status status() const { return error_.isEmpty() ? Status() : Status(Error(error_, Fault::Output)); }

  static QByteArray formatTransfer(char direction, const std::uint8_t* data, int count);
  static QByteArray formatFailed(char direction, int attempted, const QString& reason);
  // Reads one line as written above, timed or not (its newline may be gone).
  // The error says what is wrong with it.
  static Result<TraceLine> parseLine(QByteArrayView line);
  // The " @S.UUUUUU" that ends a timed line.
  static QByteArray formatTime(std::chrono::microseconds sinceStart);

 private:
  void put(const QByteArray& line);
  QFile file_;
  QByteArray line_;  // the line being written, its room kept
  QString path_;
  QString error_;
  ErrorSink errorSink_;
  bool inMemory_ = false;
  bool timed_ = false;
  std::optional<std::chrono::steady_clock::time_point> start_;  // the first line's time
  QByteArray timedLine_;
  qsizetype memoryBound_ = 0;
  QByteArray kept_;
};

}  // namespace orva
