#include "transfer/verified_update.h"

#include <QElapsedTimer>

#include <algorithm>

namespace orva {

namespace {

// What a reply that is not the horn's says, for the error of a wait that ends
// without it.
QString unanswered(const InformationReply& reply) {
  switch (reply.outcome) {
    case InformationReply::Outcome::NotSent:
      return QStringLiteral("it could not be asked: %1").arg(reply.exchange.message());
    case InformationReply::Outcome::NoReply:
      return QStringLiteral("it did not answer: %1").arg(reply.exchange.message());
    case InformationReply::Outcome::ShortReply:
      return QStringLiteral("its reply was %1 bytes, too short").arg(reply.length);
    case InformationReply::Outcome::WrongSignature:
      return QStringLiteral("its reply lacked the horn family's signature");
    default:
      return QStringLiteral("it could not be asked");
  }
}

}  // namespace

QString versionText(const std::optional<FirmwareVersion>& version) {
  return version ? firmwareVersion((*version)[0], (*version)[1]) : QStringLiteral("--");
}

ReturnResult waitForReturn(Session& s, Roster& roster, const HornIdentity& who, double timeoutSeconds,
                           const Cancel* cancel, const QString& refreshWith) {
  QElapsedTimer clock;
  clock.start();
  const auto limitMs = static_cast<qint64>(timeoutSeconds * 1000);
  // Let go of it: it may leave the bus, and a horn that comes back is
  // opened (and locked) anew.
  s.release();
  QString last = QStringLiteral("it was not looked for");
  bool answered = false;  // a scan or the horn has told something
  const auto left = [&] { return std::max<qint64>(limitMs - clock.elapsed(), 0); };
  do {
    // The horn acts on "Jump Loader" after the write returns: it is first
    // asked a poll later, not while still running the old firmware.
    roster.pause(static_cast<int>(std::min<qint64>(kReturnPollMs, std::max<qint64>(left(), 1))));
    if (cancel && cancel->requested())
      return {ReturnResult::Outcome::Cancelled, {},
              Error(QStringLiteral("cancelled while waiting for the horn's return: the image and \"Jump Loader\" were "
                                   "sent, so its new firmware is not confirmed; %1 shows its version")
                        .arg(refreshWith),
                    Fault::Cancelled)};
    // A scan on a busy controller's thread is waited for as long as there
    // is time left, and at least a poll.
    DeviceEntry entry = roster.find(who, static_cast<int>(std::max<qint64>(left(), kReturnPollMs)));
    if (!entry.device) {
      // A scan that did not finish in the time left tells nothing of the
      // horn: the last answer stays the reason.
      if (!entry.late || !answered) last = entry.opened.message();
      answered = answered || !entry.late;
      continue;
    }
    s.adopt(std::move(entry));
    const InformationReply reply = GetDeviceInfomation(s);
    if (reply.outcome == InformationReply::Outcome::Horn) return {ReturnResult::Outcome::Returned, reply, {}};
    if (reply.outcome == InformationReply::Outcome::UnknownDevice)
      return {ReturnResult::Outcome::OtherDevice, reply,
              Error(QStringLiteral("after the restart it answers as device type %1, not as the horn").arg(deviceTypeText(reply.deviceType)),
                    Fault::Device)};
    last = unanswered(reply);
    answered = true;
    s.release();
  } while (clock.elapsed() < limitMs);
  return {ReturnResult::Outcome::TimedOut, {},
          Error(QStringLiteral("the horn did not come back within %1 s (last: %2)").arg(timeoutSeconds).arg(last), Fault::Device)};
}

VerifiedUpdate updateAndVerify(Session& s, Roster& roster, const HornIdentity& who, std::span<const std::uint8_t> image,
                               const UpdateSettings& settings, UpdateObserver* observer, const Cancel* cancel) {
  VerifiedUpdate u;
  u.bytes = static_cast<int>(image.size());
  if (!s.targetReady()) {
    u.status = Session::notPresent();
    return u;
  }
  const InformationReply before = GetDeviceInfomation(s);
  if (before.outcome == InformationReply::Outcome::Horn) {
    u.before = FirmwareVersion{before.firmwareMajor, before.firmwareMinor};
    u.settingsBefore = settingsRecordText(before.settings);
    u.deviceType = deviceTypeText(before.deviceType);
  } else if (before.outcome == InformationReply::Outcome::UnknownDevice) {
    u.otherDevice = true;
    u.deviceType = deviceTypeText(before.deviceType);
    u.status = Error(QStringLiteral("the device answers as type %1, not as the horn; no image was sent").arg(u.deviceType),
                     Fault::Device);
    return u;
  } else if (before.outcome == InformationReply::Outcome::WrongSignature) {
    u.status = Error(QStringLiteral("the device's reply lacks the horn family's signature; no image was sent"), Fault::Device);
    return u;
  }
  // A horn that does not answer may still run its loader: it gets the
  // image, its version unknown.
  if (observer) observer->asked(u.before);

  u.stage = VerifiedUpdate::Stage::Transfer;
  QElapsedTimer clock;
  clock.start();
  const UpdateResult sent = sendImageAndJump(s, image, observer, cancel);
  u.jumped = sent.ok();
  if (sent.transfer) u.bytesSent = u.bytes;
  else if (sent.transfer.error().fault() != Fault::Refused) u.bytesSent.reset();
  if (!sent.ok()) {
    const bool cancelled = (!sent.transfer && sent.transfer.error().fault() == Fault::Cancelled) ||
                           (!sent.jump.ok() && sent.jump.error().fault() == Fault::Cancelled);
    if (cancelled) {
      u.result = VerifiedUpdate::Result::Cancelled;
      u.status = Error(updateFailedMessage(sent), Fault::Cancelled);
    } else if (!sent.transfer && sent.transfer.error().fault() == Fault::NoTarget) {
      u.status = Session::notPresent();
    } else if (!sent.transfer && sent.transfer.error().fault() == Fault::Refused) {
      u.status = sent.transfer;  // refused: nothing was sent
    } else {
      u.status = Error(updateFailedMessage(sent), Fault::Device);
    }
    u.seconds = static_cast<double>(clock.elapsed()) / 1000;
    return u;
  }
  if (!settings.wait) {
    u.result = VerifiedUpdate::Result::Sent;
    u.seconds = static_cast<double>(clock.elapsed()) / 1000;
    return u;
  }

  u.stage = VerifiedUpdate::Stage::Return;
  if (observer) observer->waiting();
  const ReturnResult back = waitForReturn(s, roster, who, settings.timeoutSeconds, cancel, settings.refreshWith);
  u.seconds = static_cast<double>(clock.elapsed()) / 1000;
  if (back.outcome == ReturnResult::Outcome::Cancelled) {
    u.result = VerifiedUpdate::Result::Cancelled;
    u.status = back.status;
    return u;
  }
  if (back.outcome != ReturnResult::Outcome::Returned) {
    u.otherDevice = back.outcome == ReturnResult::Outcome::OtherDevice;
    if (u.otherDevice) u.deviceType = deviceTypeText(back.reply.deviceType);
    u.status = back.status;
    return u;
  }
  u.after = FirmwareVersion{back.reply.firmwareMajor, back.reply.firmwareMinor};
  u.settingsAfter = settingsRecordText(back.reply.settings);
  u.deviceType = deviceTypeText(back.reply.deviceType);
  // Without the version before, no version after can tell a new image from
  // one the horn rejected.
  if (!u.before) u.result = VerifiedUpdate::Result::Unconfirmed;
  else u.result = u.before == u.after ? VerifiedUpdate::Result::Unchanged : VerifiedUpdate::Result::Updated;
  return u;
}

}  // namespace orva
