// The command line's 'bus check' and 'bus scan': the horn's RS-485 side
// through a serial port, with what the command line gives or the horn on
// USB reports.
#pragma once

#include "base/cancel.h"
#include "base/result.h"
#include "bus/port.h"
#include "cli/io.h"

#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace orva::cli {

// The horn's Modbus RTU settings as it reports them: its codes.
struct HornLine {
  std::int32_t address = 0;
  std::int32_t baudRate = 0;
  std::int32_t parity = 0;
  std::int32_t stopBit = 0;
};

// The options of 'bus check' that set the line: with all of them the horn
// on USB is not asked.
bool busLineGiven(const QCommandLineParser& parser);

// The options of 'bus check' that set the line and the probe, read before
// any horn or port is reached: a bad one ends the command there (fail()).
struct BusOptions {
  std::optional<int> address;
  std::optional<int> baudRate;
  std::optional<char> parity;
  std::optional<int> stopBits;
  bus::Probe probe;
};
BusOptions busOptionsOf(const QCommandLineParser& parser);

// What a check of one slave came to: whether it answered (else why not,
// its Fault saying how: silent, garbled, the port not usable), its result
// word ("answered", "silent", "garbled", "failed"), its text and JSON.
struct BusCheckOutcome {
  Status answered;
  QString result;
  QString text;
  QJsonObject json;
  Status shown;  // busCheck: its text or JSON reached standard output
};

// Probes one slave: the options where given, the rest from horn. Prints
// what came of it (shown says whether that worked). Fails when the port
// cannot be used or the settings are not complete, with nothing printed.
Result<BusCheckOutcome> busCheck(const BusOptions& options, Io& io, const QString& port,
                                 const std::optional<HornLine>& horn, bool json);
// The same with exactly the horn's settings and no options of its own (set
// --check-bus), printing nothing: a line of text, or the object to put into
// set's JSON.
BusCheckOutcome busCheckHorn(const QString& port, const HornLine& horn);

// Scans for slaves: addresses, rates, parities and stop bits from the
// options or their defaults. 0 when a slave answered, kDeviceFailed when
// none did; a cancel ends it with what was found so far.
int busScan(const QCommandLineParser& parser, Io& io, const QString& port, Cancel& cancel, bool json);

}  // namespace orva::cli
