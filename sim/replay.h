// A recorded wire trace played back as the horn: every report the tool
// writes must be the one the trace wrote next, and every read gets what the
// horn answered then (a short reply, a failed read), so that a fault seen in
// the field happens again, byte for byte, on a desk.
#pragma once

#include "base/result.h"
#include "link/hid_platform.h"
#include "link/trace.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orva::sim {

class Replay {
 public:
  // Reads the trace at path. Paced: each report completes no sooner after
  // the first than it did in the trace (which must then be timed).
  static Result<std::shared_ptr<Replay>> load(const QString& path, bool paced);

  // As a device's transfers. The first that departs from the trace ends the
  // replay: it fails, and so does every later one, with one line naming the
  // trace's line, what it holds and what the tool did instead.
  HidTransfer write(const std::uint8_t* data, int count);
  HidTransfer read(std::uint8_t* data, int count);

  // The report lengths of the horn in the trace, report ID included: those of
  // the reports written (65 where the trace has none); of the longest reply
  // where that is longer.
  int outputLength() const { return outputLength_; }
  int inputLength() const { return inputLength_; }

  // What the tool left of the trace when it was done without departing
  // from it ("... left 12 reports of the trace unused, from line 5 on").
  std::optional<QString> unused() const;

  // Longer than any line a trace holds (513 bytes at three characters each,
  // a time, a failure's reason).
  static constexpr qsizetype kLongestLine = 64 * 1024;

 private:
  struct Step {
    TraceLine line;
    int lineNumber = 0;
  };
  Replay(QString name, std::vector<Step> steps, bool paced);
  // The next step, waited for when paced; an error when the trace has no
  // more, or its next goes the other way (done says what the tool did, and
  // is made only then).
  Result<const Step*> next(char direction, const std::function<QByteArray()>& done);
  Error end(const QString& why);

  QString name_;
  std::vector<Step> steps_;
  bool paced_;
  int outputLength_ = 65;
  int inputLength_ = 65;
  mutable std::mutex mutex_;
  std::size_t next_ = 0;
  std::optional<std::chrono::steady_clock::time_point> start_;
  std::optional<Error> ended_;
};

}  // namespace orva::sim
