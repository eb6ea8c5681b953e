// The Modbus RTU line behind the horn: bus check, bus scan, and the record
// of a check.
#include "cli/tool.h"

#include "cli/bus_command.h"

#include <QElapsedTimer>

namespace orva::cli {

int Tool::bus(const QStringList& words) {
  const QString& what = words[1];
  const QString& port = words[2];
  if (what == QLatin1String("scan")) {
    if (parser_.isSet(QStringLiteral("device"))) fail(Fault::Input, QStringLiteral("--device does not go with 'bus scan'"));
    return busScan(parser_, io_, port, cancel_, json_);
  }
  if (what != QLatin1String("check")) fail(Fault::Input, QStringLiteral("bad bus command '%1': use check or scan").arg(what));
  // The options are read before the horn on USB or the port is reached.
  const BusOptions options = busOptionsOf(parser_);
  // The settings not given come from the horn on USB, when one is present.
  std::optional<HornLine> horn;
  HornOutcome usb;  // what the horn on USB told, for the record
  QElapsedTimer clock;
  clock.start();
  recordedAs_ = ops::Operation::BusCheck;
  if (!busLineGiven(parser_)) {
    // No horn on USB is no failure yet: the options may give the rest.
    if (const Status found = scan();
        !found && (found.error().fault() != Fault::NoTarget || parser_.isSet(QStringLiteral("device"))))
      return failure(io_, found.error());
    if (session_.found()) {
      usb = shownInfo(ops::info(session_, kWays));
      if (!usb.op.ok())
        return failure(io_, recorded(usb.op.status.error().within(QStringLiteral(
                                         "the horn on USB did not tell its settings (give --address, --baud, "
                                         "--parity and --stop): ")),
                                     ops::hornOf(session_)));
      const ops::HornState& h = *usb.op.after;
      horn = HornLine{h.address, h.baudRate, h.parity, h.stopBit};
    }
  }
  // The record names the horn on USB when the settings came from it, and
  // otherwise only the port.
  HidDeviceInfo where;
  if (horn) where = ops::hornOf(session_);
  else where.path = port;
  const Result<BusCheckOutcome> result = busCheck(options, io_, port, horn, json_);
  if (!result) {
    // A port that cannot be opened or a line that cannot be read was
    // reached for: recorded. A path that is no serial port was not.
    if (result.error().fault() == Fault::Input) return failure(io_, result.error());
    BusCheckOutcome unreached;
    unreached.answered = result.error();
    unreached.result = QStringLiteral("failed");
    noteBusCheck(usb, unreached, where, clock.elapsed());
    (void)settleRecords();
    return failure(io_, result.error());
  }
  const BusCheckOutcome& checked = result.value();
  noteBusCheck(usb, checked, where, clock.elapsed());
  const Status kept = settleRecords(nullptr, checked.shown && checked.answered);
  if (!checked.shown) return failure(io_, checked.shown.error());
  if (!checked.answered) return failure(io_, checked.answered.error());
  if (!kept) return failure(io_, kept.error());
  return kOk;
}

void Tool::noteBusCheck(HornOutcome horn, const BusCheckOutcome& checked, const HidDeviceInfo& where,
                        qint64 milliseconds) {
  horn.op.status = checked.answered;
  horn.op.result = checked.result;
  horn.op.durationMs = milliseconds;
  horn.shown = false;
  note(horn, ops::Operation::BusCheck, where);
}

}  // namespace orva::cli
