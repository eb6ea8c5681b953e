/*
 * Turns errors and finished operations into what the command line reports: an exit status, a fault
 * word, and for one horn its JSON, text and table row. The presenters move an ops::Outcome into a
 * HornOutcome and fill those fields only when the outcome carries the data, setting shown to say
 * so. Status and error text are derived from op when asked, so an outcome with nothing to show
 * still reports its failure.
 */
#include "cli/outcomes.h"

#include "base/console.h"
#include "cli/terminal.h"
#include "ops/support.h"

#include <QJsonValue>

#include <cmath>

namespace orva::cli {

// There is no default label, so a compiler that checks enum switches can point out a Fault added
// without a status. A value no case names ends as kDeviceFailed.
int statusOf(Fault fault) {
  switch (fault) {
    case Fault::Input:
    case Fault::Refused:
    case Fault::TooLarge:
      return kBadUsage;
    case Fault::NoTarget:
      return kNoTarget;
    // Not a constant: it depends on the signal that came first, so SIGTERM gives 143, and 130
    // stands where no signal asked.
    case Fault::Cancelled:
      return cancelExitStatus();
    case Fault::Unconfirmed:
      return kUnconfirmed;
    case Fault::Garbled:
      return kGarbled;
    case Fault::Device:
    case Fault::InUse:
    case Fault::Output:
      break;
  }
  return kDeviceFailed;
}

int statusOf(const Status& status) { return status ? kOk : statusOf(status.error().fault()); }

QString faultWord(Fault fault) {
  switch (fault) {
    case Fault::Input:
      return QStringLiteral("input");
    case Fault::Refused:
      return QStringLiteral("refused");
    case Fault::TooLarge:
      return QStringLiteral("too-large");
    case Fault::NoTarget:
      return QStringLiteral("no-target");
    case Fault::Cancelled:
      return QStringLiteral("cancelled");
    case Fault::Unconfirmed:
      return QStringLiteral("unconfirmed");
    case Fault::Garbled:
      return QStringLiteral("garbled");
    case Fault::Device:
      return QStringLiteral("device");
    case Fault::InUse:
      return QStringLiteral("in-use");
    case Fault::Output:
      return QStringLiteral("output");
  }
  return QStringLiteral("device");
}

void fail(Fault fault, const QString& message) { throw Error(message, fault); }

void fail(const Error& error) { throw error; }

QString exitStatusHelp() {
  QStringList parts;
  for (const auto& [status, text] : kExitMeanings) parts << QStringLiteral("%1 %2").arg(status).arg(QLatin1String(text));
  parts << cancelStatusesText();
  return QStringLiteral("Exit status: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
}

namespace {

QString settingsText(const ops::HornState& h) {
  // An empty serial drops its whole line. The arg calls further down bind to the last literal
  // alone, before + joins the pieces, which is why its markers start again at %1.
  return QStringLiteral("Device:      %1\n").arg(ops::hornName()) +
         (h.serial.isEmpty() ? QString() : QStringLiteral("Serial:      %1\n").arg(terminalText(h.serial))) +
         QStringLiteral("Firmware:    %1\n"
                        "Address:     %2\n"
                        "Baud rate:   %3\n"
                        "Parity:      %4\n"
                        "Data bits:   8\n"
                        "Stop bits:   %5\n"
                        "Modbus RTU:  %6\n")
             .arg(h.firmware())
             .arg(h.address)
             .arg(h.baudRate)
             .arg(ops::parityName(h.parity))
             .arg(protocol::stopBits(h.stopBit))
             .arg(h.summary);
}

// The horn's settings as it last answered, shown.
HornOutcome shownSettings(ops::Outcome outcome) {
  HornOutcome o{std::move(outcome)};
  if (!o.op.after) return o;
  o.json = ops::hornJson(*o.op.after);
  o.text = settingsText(*o.op.after);
  o.row = {o.op.after->firmware(), o.op.after->summary};
  o.shown = true;
  return o;
}

// An unknown version becomes JSON null, so its key stays in the object.
QJsonValue versionJson(const std::optional<FirmwareVersion>& version) {
  return version ? QJsonValue(versionText(version)) : QJsonValue();
}

}  // namespace

HornOutcome shownInfo(ops::Outcome outcome) { return shownSettings(std::move(outcome)); }

HornOutcome shownRecover(ops::Outcome outcome) {
  HornOutcome o = shownSettings(std::move(outcome));
  if (!o.shown) return o;
  // The list is built before the assignment, so the o.json inside it is still the plain settings
  // object, which moves under "device".
  o.json = QJsonObject{{"zero_reports", o.op.zeroReports}, {"device", o.json}};
  o.text = o.op.sentence + QLatin1Char('\n') + o.text;
  return o;
}

HornOutcome shownSet(ops::Outcome outcome) {
  HornOutcome o = shownSettings(std::move(outcome));
  // Needs both the settings read back and the ones asked for; with only the former, the JSON stays
  // the plain settings object.
  if (!o.shown || !o.op.requested) return o;
  const Configuration& wanted = *o.op.requested;
  const QJsonObject requested{{"address", wanted.address},
                              {"baud_rate", wanted.baudRate},
                              {"parity", ops::parityName(wanted.parity)},
                              {"stop_bits", protocol::stopBits(wanted.stopBit)}};
  // "matches" repeats the operation's own verdict; nothing is compared here. Text and row go on
  // showing what the horn answered, not what was asked.
  o.json = QJsonObject{{"requested", requested}, {"device", o.json}, {"matches", o.op.ok()}};
  return o;
}

HornOutcome shownUpdate(ops::Outcome outcome) {
  HornOutcome o{std::move(outcome)};
  if (!o.op.update) return o;
  const VerifiedUpdate& u = *o.op.update;
  // The device as it last answered: the horn, another type, or nothing.
  QJsonValue device;
  // Another device type wins over a known version; device stays null when neither version is
  // known.
  if (u.otherDevice) device = deviceCaption(InformationReply::Outcome::UnknownDevice).trimmed();
  else if (u.after || u.before) device = ops::hornName();
  // "bytes" is null when no count was recorded. Seconds are rounded to milliseconds: 12.34567
  // becomes 12345.67, then 12346, then 12.346.
  o.json = QJsonObject{{"device", device},
                       {"firmware_before", versionJson(u.before)},
                       {"firmware_after", versionJson(u.after)},
                       {"bytes", u.bytesSent ? QJsonValue(*u.bytesSent) : QJsonValue()},
                       {"seconds", std::round(u.seconds * 1000) / 1000},
                       {"result", o.op.result}};
  if (!o.op.ok()) o.json.insert("error", o.op.error());
  o.row = {versionText(u.before), versionText(u.after)};
  o.shown = true;
  // In the progress bar's words too, which counts the firmware file's bytes.
  if (u.jumped)
    o.text = QStringLiteral("Firmware image of %1 bytes sent (the file's %2 after the loader's %3); \"Jump Loader\" sent.\n")
                 .arg(u.bytes)
                 .arg(u.bytes - protocol::kImagePrefix)
                 .arg(protocol::kImagePrefix);
  switch (u.result) {
    case VerifiedUpdate::Result::Updated:
    case VerifiedUpdate::Result::Unchanged:
      o.text += QStringLiteral("Firmware: %1 -> %2\n").arg(versionText(u.before), versionText(u.after));
      break;
    case VerifiedUpdate::Result::Unconfirmed:
      o.text += QStringLiteral("Firmware: %1 -> %2 (unconfirmed)\n").arg(versionText(u.before), versionText(u.after));
      break;
    case VerifiedUpdate::Result::Sent:
      o.text += QStringLiteral("Firmware: %1 before; the horn's return was not waited for (--no-wait)\n")
                    .arg(versionText(u.before));
      break;
    // No version line here: the text may be empty or hold just the image sentence, while JSON and
    // row still carry the versions.
    case VerifiedUpdate::Result::Cancelled:
    case VerifiedUpdate::Result::Failed:
      break;
  }
  return o;
}

HornOutcome shownPlain(ops::Outcome outcome, const QString& text) {
  HornOutcome o{std::move(outcome)};
  if (o.op.ok() && !text.isEmpty()) {
    o.text = text;
    o.shown = true;
  }
  return o;
}

HornOutcome shownFailure(const Error& error) {
  ops::Outcome op;
  // The error kept as the status lets status() and error() answer as they do for an operation that
  // ran; shown stays false.
  op.status = error;
  op.result = error.fault() == Fault::Cancelled ? QStringLiteral("cancelled") : QStringLiteral("failed");
  return HornOutcome{std::move(op)};
}

}  // namespace orva::cli
