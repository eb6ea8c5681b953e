// A serial port with an RS-485 adapter behind it, held for one program (an
// exclusive lock, as the horn's HID node is held), and one probe of one
// slave on it through libmodbus. libmodbus does all the framing, the CRC and
// the timing of a reply; what is added here is the line's quiet time before
// a request and the bound on every wait.
#pragma once

#include "base/result.h"
#include "bus/line.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace orva::bus {

// The request a probe makes: one any slave answers, whatever its registers.
enum class Function {
  ReadHoldingRegisters,  // 0x03, one register
  ReportServerId,        // 0x11
};
QString functionWord(Function function);  // "read", "report-id"

// libmodbus can set this rate on this platform's serial ports.
bool rateSupported(int baudRate);

struct Probe {
  int address = 1;
  Function function = Function::ReadHoldingRegisters;
  int reg = 0;  // the register read
  // How long to wait for the first byte of a reply after the request is on
  // the wire.
  std::chrono::microseconds timeout{500000};
};

struct Reply {
  enum class Kind {
    Answered,  // the addressed slave answered: a normal or an exception response
    Silent,    // nothing that made a frame before the timeout
    Garbled,   // bytes that fail the CRC or the framing, or come from another address
  };
  Kind kind = Kind::Silent;
  bool exception = false;
  int exceptionCode = 0;
  QString detail;  // "register 0 = 17", "exception 2 (Illegal data address)", libmodbus's reason of a garbled reply
  double milliseconds = 0;  // from the request written to the reply read
};

class Port {
 public:
  // Opens and locks the port and sets its line. Fails with Fault::NoTarget
  // when there is no such port, with Fault::Device when it cannot be opened
  // (no permission, held by another program), with Fault::Input when it is
  // no serial port.
  static Result<std::unique_ptr<Port>> open(const QString& path, const LineSettings& line);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Another line for the probes that follow.
  Status setLine(const LineSettings& line);
  const LineSettings& line() const { return line_; }
  const QString& path() const { return path_; }

  // One request and its reply. Fails with Fault::Device when the port fails
  // (the adapter unplugged) or the line never falls quiet (something floods
  // it); a silent or garbled slave is a Reply.
  Result<Reply> probe(const Probe& probe);

 private:
  Port(QString path, LineSettings line);
  Status connect();
  void disconnect();
  Status waitForQuiet();
  Error failed(const QString& what, int error) const;

  QString path_;
  LineSettings line_;
  struct Context;
  std::unique_ptr<Context> context_;
  std::intptr_t lock_ = -1;  // POSIX: a descriptor holding the lock
  // Since when nothing has been on the line, as far as this port knows:
  // after a probe that timed out, since the request went through.
  std::optional<std::chrono::steady_clock::time_point> quietSince_;
};

}  // namespace orva::bus
