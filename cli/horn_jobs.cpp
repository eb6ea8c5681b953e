/*
 * Carries out one horn's share of the info, set, update and recover commands and gathers what came
 * of it in a HornOutcome. Each job is a lambda run by runJob, so a failure in a helper travels up
 * as a thrown Error and ends there as a status, a fault and a message. The settings are read from
 * the Session's fields, so the helpers that note or format them must run while the session still
 * holds the answer they are meant to describe. A job fills its outcome step by step, and what it
 * filled in before a failure stays there.
 */
#include "cli/horn_jobs.h"

#include "base/console.h"
#include "cli/terminal.h"
#include "commands/device_info.h"
#include "commands/recover.h"

#include <QJsonObject>

#include <cmath>

namespace orva::cli {

// The switch has no default: Device, Output and a value that no case names all leave it and end as
// kDeviceFailed. A cancel has no fixed status, it is asked for at the time of the call.
int statusOf(Fault fault) {
  switch (fault) {
    case Fault::Input:
    case Fault::Refused:
      return kBadUsage;
    case Fault::NoTarget:
      return kNoTarget;
    case Fault::Cancelled:
      return cancelExitStatus();
    case Fault::Unconfirmed:
      return kUnconfirmed;
    case Fault::Device:
    case Fault::Output:
      break;
  }
  return kDeviceFailed;
}

// Takes the fault first, while Error takes the message first. It leaves by throwing, so in a job
// it must run under runJob, which turns the Error into the outcome.
void fail(Fault fault, const QString& message) { throw Error(message, fault); }

namespace {

// The length goes along with the characters, so the word need not end in a zero.
QString parityName(std::int32_t code) {
  const auto word = protocol::parityWord(code);
  return QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()));
}

QString hornName() { return deviceCaption(InformationReply::Outcome::Horn).trimmed(); }

// Runs a horn's share, turning an Error into the outcome.
template <typename Job>
HornOutcome runJob(Job&& job) {
  // Lives outside the try, so that the fields a job set before it threw are still there for the
  // caller.
  HornOutcome outcome;
  try {
    job(outcome);
  } catch (const Error& e) {
    // Only an Error is turned into an outcome; an exception of another type passes through to the
    // caller.
    outcome.status = statusOf(e.fault());
    outcome.fault = e.fault();
    outcome.error = e.message();
  }
  // A word the job chose itself is kept: setJob's "differs" and updateJob's "cancelled" survive a
  // failure. The order of the two lines matters, since the second would otherwise call a failed
  // job "ok".
  if (outcome.status != kOk && outcome.result.isEmpty()) outcome.result = QStringLiteral("failed");
  if (outcome.result.isEmpty()) outcome.result = QStringLiteral("ok");
  return outcome;
}

// The reply of the horn, or the failure of one that is no horn's reply.
InformationReply checked(const Session& s, const InformationReply& reply) {
  // Only the Horn case returns. The others may stand without a break because fail() does not come
  // back, and the line after the switch catches an outcome that no case names.
  switch (reply.outcome) {
    case InformationReply::Outcome::Horn:
      return reply;
    case InformationReply::Outcome::NoTarget:
      fail(Fault::NoTarget, QStringLiteral("no horn present"));
    case InformationReply::Outcome::NotSent:
      fail(Fault::Device, QStringLiteral("the information request could not be sent: %1").arg(reply.error));
    case InformationReply::Outcome::NoReply:
      fail(Fault::Device, QStringLiteral("the horn did not answer: %1 (a horn left in the middle of a firmware "
                                         "transfer answers again after 'orva-usb recover')")
                              .arg(reply.error));
    case InformationReply::Outcome::ShortReply:
      // The length received is taken from the session, not from the reply, so nothing may be read
      // through the session between the request and this check.
      fail(Fault::Device, QStringLiteral("the horn's reply is too short: %1 bytes, the settings need %2")
                              .arg(s.Readed)
                              .arg(kInformationReplyLength));
    case InformationReply::Outcome::WrongSignature:
      fail(Fault::Device, QStringLiteral("the device's reply lacks the horn family's signature; ignored"));
    case InformationReply::Outcome::UnknownDevice:
      fail(Fault::Device, QStringLiteral("%1(%2): the device reports type %3, not a horn")
                              .arg(deviceCaption(InformationReply::Outcome::UnknownDevice), kUnknownFirmwareText)
                              .arg(deviceTypeText(s)));
  }
  fail(Fault::Device, QStringLiteral("unexpected reply"));
}

InformationReply askInformation(Session& s) { return checked(s, GetDeviceInfomation(s)); }

// The horn as it answered, for the record.
void noteBefore(HornOutcome& o, const Session& s, const InformationReply& reply) {
  // The versions come from the reply but the type and settings from the session, so this must run
  // before another request or a change of settings replaces them there.
  o.deviceType = deviceTypeText(s);
  o.firmwareBefore = firmwareVersion(reply.firmwareMajor, reply.firmwareMinor);
  o.settingsBefore = settingsRecordText(s);
}
void noteAfter(HornOutcome& o, const Session& s, const InformationReply& reply) {
  o.deviceType = deviceTypeText(s);
  o.firmwareAfter = firmwareVersion(reply.firmwareMajor, reply.firmwareMinor);
  o.settingsAfter = settingsRecordText(s);
}

// The USB serial number of the horn the session uses; empty when it has none.
QString serialOf(const Session& s) {
  // The negative test comes before the cast to size_t, which would turn -1 into a huge index. An
  // index equal to the list's size is refused as well.
  if (s.SelDevice < 0 || s.SelDevice >= static_cast<int>(s.DeviceList.size())) return {};
  return s.DeviceList[static_cast<std::size_t>(s.SelDevice)].info.serialNumber;
}

// setJob compares its request with this object key by key: "address", "baud_rate", "parity" and
// "stop_bits" must keep their names and their kind of value in both places, or a horn that took
// the settings would be reported as differing.
QJsonObject settingsJson(const Session& s, const InformationReply& reply) {
  return QJsonObject{{"device", hornName()},
                     {"firmware", firmwareVersion(reply.firmwareMajor, reply.firmwareMinor)},
                     {"address", s.DevAddress},
                     {"baud_rate", s.BaudRate},
                     {"parity", parityName(s.Parity)},
                     {"parity_code", s.Parity},
                     {"data_bits", 8},
                     {"data_bits_code", s.DataBit},
                     {"stop_bits", protocol::stopBits(s.StopBit)},
                     {"stop_bits_code", s.StopBit},
                     {"serial_number", serialOf(s)},
                     {"summary", configurationSummary(s)}};
}


// The serial number passes through terminalText here because it comes from the device;
// settingsJson keeps it as it was read. Its line is left out when there is none.
QString settingsText(const Session& s, const InformationReply& reply) {
  const QString serial = serialOf(s);
  return QStringLiteral("Device:      %1\n").arg(hornName()) +
         (serial.isEmpty() ? QString() : QStringLiteral("Serial:      %1\n").arg(terminalText(serial))) +
         QStringLiteral("Firmware:    %1\n"
                        "Address:     %2\n"
                        "Baud rate:   %3\n"
                        "Parity:      %4\n"
                        "Data bits:   8\n"
                        "Stop bits:   %5\n"
                        "Modbus RTU:  %6\n")
             .arg(firmwareVersion(reply.firmwareMajor, reply.firmwareMinor))
             .arg(s.DevAddress)
             .arg(s.BaudRate)
             .arg(parityName(s.Parity))
             .arg(protocol::stopBits(s.StopBit))
             .arg(configurationSummary(s));
}

}  // namespace

HornOutcome infoJob(Session& s) {
  return runJob([&](HornOutcome& o) {
    const InformationReply reply = askInformation(s);
    noteBefore(o, s, reply);
    // Reading changes nothing in the horn, so one reply stands for both before and after.
    noteAfter(o, s, reply);
    o.json = settingsJson(s, reply);
    o.text = settingsText(s, reply);
    o.row = {firmwareVersion(reply.firmwareMajor, reply.firmwareMinor), configurationSummary(s)};
    o.shown = true;
  });
}

HornOutcome recoverJob(Session& s, const Cancel* cancel) {
  return runJob([&](HornOutcome& o) {
    const Recovery r = recoverHorn(s, largestTransferReports(s), cancel).value();
    const InformationReply reply = checked(s, r.reply);
    // Only the after fields are filled: the horn was not asked before the recovery began, so the
    // before fields stay empty.
    noteAfter(o, s, reply);
    o.json = QJsonObject{{"zero_reports", r.zeroReports}, {"device", settingsJson(s, reply)}};
    o.text = (r.zeroReports == 0 ? QStringLiteral("The horn answers; it was not waiting for a transfer.\n")
                                 : QStringLiteral("The horn answers again after %1 zero reports.\n").arg(r.zeroReports)) +
             settingsText(s, reply);
    o.row = {firmwareVersion(reply.firmwareMajor, reply.firmwareMinor), configurationSummary(s)};
    o.shown = true;
  });
}

HornOutcome setJob(Session& s, const SetRequest& r) {
  return runJob([&](HornOutcome& o) {
    noteBefore(o, s, askInformation(s));  // what the horn holds now, for the settings not given
    Configuration wanted = r.values;
    // The reported address is checked here so that the message can name the horn as its source and
    // --address as the way out. An address that was given is not checked here; configure() reports
    // it as an Input fault.
    if (!r.address) {
      wanted.address = s.DevAddress;
      if (wanted.address < kMinAddress || wanted.address > kMaxAddress)
        fail(Fault::Input, QStringLiteral("the horn reports address %1, outside 1 ~ 247; give --address").arg(wanted.address));
    }
    if (!r.baud) {
      wanted.baudRate = s.BaudRate;
      if (wanted.baudRate <= 0) fail(Fault::Input, QStringLiteral("the horn reports baud rate %1; give --baud").arg(wanted.baudRate));
    }
    // The horn's code goes to its caption and back, so what is sent is the code that belongs to
    // the caption, not the raw value. The stop bits take the same way through their number.
    if (!r.parity) wanted.parity = protocol::parityFromCaption(protocol::parityCaption(s.Parity));
    if (!r.stop) wanted.stopBit = protocol::stopBitsCode(protocol::stopBits(s.StopBit));
    // Built only after the gaps are filled from the horn, so the comparison below also covers the
    // settings the user did not give.
    const QJsonObject requested{{"address", wanted.address},
                                {"baud_rate", wanted.baudRate},
                                {"parity", parityName(wanted.parity)},
                                {"stop_bits", protocol::stopBits(wanted.stopBit)}};

    if (const orva::Status sent = configure(s, wanted); !sent) {
      switch (sent.error().fault()) {
        // The horn answered a moment ago, so its loss now counts as a device failure with status
        // 1, not as "no horn present" with status 3.
        case Fault::NoTarget:
          fail(Fault::Device, QStringLiteral("the horn was gone before the settings could be sent; nothing was sent"));
        case Fault::Input:
          throw sent.error();  // a value out of range, as the window says it
        default:
          fail(Fault::Device, QStringLiteral("the settings could not be sent: %1").arg(sent.message()));
      }
    }
    InformationReply reply;
    try {
      reply = askInformation(s);
    } catch (const Error& e) {
      // By now the settings are out, and the message has to say so. The outcome keeps the settings
      // noted before, while the after fields stay empty.
      throw e.within(QStringLiteral("the settings were sent, but the read-back failed: "));
    }
    noteAfter(o, s, reply);
    const QJsonObject now = settingsJson(s, reply);
    bool matches = true;
    // Only the requested keys are compared. With 19200 asked and 9600 read back, "baud_rate"
    // differs and matches turns false; a key absent from the horn's object would count as
    // different too.
    for (auto it = requested.begin(); it != requested.end(); ++it) matches = matches && now.value(it.key()) == it.value();

    o.json = QJsonObject{{"requested", requested}, {"device", now}, {"matches", matches}};
    o.text = settingsText(s, reply);
    o.row = {firmwareVersion(reply.firmwareMajor, reply.firmwareMinor), configurationSummary(s)};
    o.shown = true;
    // Comes last on purpose: the JSON, text and row are already filled in, so the user sees what
    // the horn holds although the job fails.
    if (!matches) {
      o.result = QStringLiteral("differs");
      fail(Fault::Device, QStringLiteral("the horn holds %1, not what was asked").arg(configurationSummary(s)));
    }
  });
}

namespace {

// An unknown version becomes a JSON null, so the key is present either way.
QJsonValue versionJson(const std::optional<FirmwareVersion>& version) {
  return version ? QJsonValue(versionText(version)) : QJsonValue();
}

QString resultWord(VerifiedUpdate::Result result) {
  switch (result) {
    case VerifiedUpdate::Result::Updated:
      return QStringLiteral("updated");
    case VerifiedUpdate::Result::Unchanged:
      return QStringLiteral("unchanged");
    case VerifiedUpdate::Result::Sent:
      return QStringLiteral("sent");
    case VerifiedUpdate::Result::Unconfirmed:
      return QStringLiteral("unconfirmed");
    case VerifiedUpdate::Result::Cancelled:
      return QStringLiteral("cancelled");
    case VerifiedUpdate::Result::Failed:
      break;
  }
  return QStringLiteral("failed");
}

}  // namespace

HornOutcome updateJob(Session& s, Roster& roster, const HornIdentity& who, std::span<const std::uint8_t> image,
                      const UpdateSettings& settings, UpdateObserver* observer, const Cancel* cancel) {
  return runJob([&](HornOutcome& o) {
    const VerifiedUpdate u = updateAndVerify(s, roster, who, image, settings, observer, cancel);
    // The result and the record's fields are copied before anything can throw, so a failed or
    // cancelled update still leaves what was learned of the horn.
    o.result = resultWord(u.result);
    o.deviceType = u.deviceType;
    if (u.before) o.firmwareBefore = versionText(u.before);
    if (u.after) o.firmwareAfter = versionText(u.after);
    o.settingsBefore = u.settingsBefore;
    o.settingsAfter = u.settingsAfter;
    // The device as it last answered: the horn, another type, or nothing.
    QJsonValue device;
    // Another type of device goes first, even when a version was read earlier from the horn. With
    // neither, the value stays null.
    if (u.otherDevice) device = deviceCaption(InformationReply::Outcome::UnknownDevice).trimmed();
    else if (u.after || u.before) device = hornName();
    // The seconds are rounded to thousandths: 12.34567 becomes 12346 / 1000 = 12.346. "bytes" is
    // null when no count of sent bytes is known.
    o.json = QJsonObject{{"device", device},
                         {"firmware_before", versionJson(u.before)},
                         {"firmware_after", versionJson(u.after)},
                         {"bytes", u.bytesSent ? QJsonValue(*u.bytesSent) : QJsonValue()},
                         {"seconds", std::round(u.seconds * 1000) / 1000},
                         {"result", o.result}};
    if (!u.ok()) o.json.insert("error", u.error);
    o.row = {versionText(u.before), versionText(u.after)};
    o.shown = true;
    // The cases below append to this line; without the jump the text is still empty and theirs
    // comes first.
    if (u.jumped)
      o.text = QStringLiteral("Firmware image of %1 bytes sent; \"Jump Loader\" sent.\n").arg(u.bytes);
    switch (u.result) {
      case VerifiedUpdate::Result::Updated:
        o.text += QStringLiteral("Firmware: %1 -> %2\n").arg(versionText(u.before), versionText(u.after));
        break;
      case VerifiedUpdate::Result::Unchanged:
        o.text += QStringLiteral("Firmware: %1 -> %2\n").arg(versionText(u.before), versionText(u.after));
        // The status stays kOk: an image of the same version ends this way too, so the doubt is
        // told as a warning only.
        o.warning = QStringLiteral("warning: the horn came back with firmware %1, the version it had before: "
                                   "it may have rejected the image")
                        .arg(versionText(u.after));
        break;
      case VerifiedUpdate::Result::Unconfirmed:
        o.text += QStringLiteral("Firmware: %1 -> %2 (unconfirmed)\n").arg(versionText(u.before), versionText(u.after));
        // Set directly instead of through fail(), as nothing is left to skip. The result already
        // reads "unconfirmed", so runJob leaves it.
        o.status = kUnconfirmed;
        o.fault = Fault::Unconfirmed;
        o.error = QStringLiteral("the horn came back with firmware %1, but its version before the update was unknown "
                                 "(it did not answer): nothing confirms that it took the image")
                      .arg(versionText(u.after));
        // insert() replaces an "error" that was put in above, so the object holds the same
        // sentence as the outcome.
        o.json.insert("error", o.error);
        break;
      case VerifiedUpdate::Result::Sent:
        o.text += QStringLiteral("Firmware: %1 before; the horn's return was not waited for (--no-wait)\n")
                      .arg(versionText(u.before));
        break;
      case VerifiedUpdate::Result::Cancelled:
      case VerifiedUpdate::Result::Failed:
        // The status follows from the fault, while the result word, JSON and row set above remain.
        fail(u.fault, u.error);
    }
  });
}

}  // namespace orva::cli
