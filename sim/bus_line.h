// The simulated horns' RS-485 side: one line, a pseudo-terminal, that the
// tool opens as it would open the port of an RS-485 adapter, with every
// simulated horn on it as a Modbus RTU slave served by libmodbus's own server
// functions. Characters go over the line at its rate, and a receiver set to
// another line than the sender's sees them as a UART would: bits sampled at
// its own rate, its parity and stop bits checked.
#pragma once

#include "base/result.h"
#include "bus/line.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orva::sim {

// One character as a receiver at another line saw it: the byte, whether its
// parity or a stop bit was wrong, and when its last stop bit was sampled,
// counted from the start of the first character sent.
struct Sampled {
  std::uint8_t byte = 0;
  bool error = false;
  std::chrono::duration<double> at{};
};
// What a receiver set to line `to` makes of bytes sent back to back at line
// `from`.
std::vector<Sampled> resample(const std::vector<std::uint8_t>& bytes, const bus::LineSettings& from,
                              const bus::LineSettings& to);

// How one slave on the line behaves.
struct BusSlave {
  bool exceptionOnly = false;  // answers every request with exception 2
  bool mute = false;           // never answers
  int lateMs = 0;              // answers this much later than a slave would
  bool ignoresNext = false;    // reads the line as libmodbus's own server: frames cut by their
                               // lengths, not the silence; after a request for another address the
                               // next bytes read as that slave's reply, by the reply's length rule
};

struct BusLineOptions {
  QString path;          // the symlink to the pseudo-terminal's slave side
  int unplugAfter = -1;  // >= 0: the adapter goes away (the pseudo-terminal closes) after this many requests
  bool flood = false;    // something sends bytes on the line without end
};

class BusLine {
 public:
  // Makes the pseudo-terminal, the symlink (replacing an old symlink, never
  // another file) and starts serving. One slave per horn.
  static Result<std::unique_ptr<BusLine>> open(const BusLineOptions& options, std::vector<BusSlave> slaves);
  ~BusLine();
  BusLine(const BusLine&) = delete;
  BusLine& operator=(const BusLine&) = delete;

  // The address and line settings slave index holds now (its horn's).
  void setSlave(std::size_t index, int address, const bus::LineSettings& line);
  // Requests seen on the line so far.
  int requests() const { return requests_.load(); }
  const QString& slavePath() const { return slavePath_; }

 private:
  struct Server;
  BusLine() = default;
  void serve();
  void handle(const std::vector<std::uint8_t>& request, std::chrono::steady_clock::time_point arrived);
  bus::LineSettings toolLine();
  void unplug();

  BusLineOptions options_;
  QString slavePath_;
  int master_ = -1;
  int slave_ = -1;   // the horns' own descriptor of the slave side: it reads the tool's rate and stop bits
  int listener_ = 0;
  std::vector<std::unique_ptr<Server>> servers_;
  std::mutex mutex_;  // guards the slaves' settings and the parity below
  std::optional<char> toolParity_;  // as the tool's port layer announced it
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orva::sim
