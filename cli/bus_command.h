// The command line's 'bus check' and 'bus scan': the horn's RS-485 side
// through a serial port, with what the command line gives or the horn on
// USB reports.
#pragma once

#include "base/cancel.h"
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

// What a check of one slave came to: its exit status (0 when the slave
// answered, kDeviceFailed when it was silent, kGarbled for a garbled reply),
// its text and JSON, and why it failed.
struct BusCheckOutcome {
  int status = 0;
  Fault fault = Fault::Device;  // status != 0: what kind of failure
  QString text;
  QString error;  // status != 0
  QJsonObject json;
  Status shown;   // busCheck: its text or JSON reached standard output
};

// Probes one slave: --address, --baud, --parity, --stop where given, the
// rest from horn. Prints what came of it (shown says whether that worked).
// Fails when the port cannot be used, with nothing printed.
Result<BusCheckOutcome> busCheck(const QCommandLineParser& parser, Io& io, const QString& port,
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
