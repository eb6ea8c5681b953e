/*
 * Runs each operation on a horn through its Session and reports it as an Outcome: status, result
 * word, sentence, duration and what the horn held. An operation's body runs inside timed(); its
 * failures go through failed(), and replies to an information request through answerOf(). set()
 * reads the horn back after writing, while update() leaves the sequence to updateAndVerify() and
 * translates what that returns. entryOf() flattens a finished outcome into a record entry. The
 * Ways argument brings the front end's own wording into the advice given.
 */
#include "ops/operations.h"

#include "base/files.h"
#include "commands/one_way.h"
#include "commands/recover.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace orva::ops {

namespace {

// "the horn did not answer" -> "The horn did not answer."
QString sentenceOf(const QString& text) {
  // Empty text stays empty; otherwise it would come out as a lone full stop.
  if (text.isEmpty()) return text;
  QString s = text.left(1).toUpper() + text.mid(1);
  if (!s.endsWith(QLatin1Char('.'))) s += QLatin1Char('.');
  return s;
}

// Stores the error first, because the fault and the message are read back from the outcome below.
// A result or sentence the caller has already set is kept, so a caller that wants a word of its
// own, such as "differs", sets it before calling.
Outcome& failed(Outcome& o, Error error) {
  o.status = std::move(error);
  if (o.result.isEmpty()) o.result = o.fault() == Fault::Cancelled ? QStringLiteral("cancelled") : QStringLiteral("failed");
  if (o.sentence.isEmpty()) o.sentence = sentenceOf(o.status.message());
  return o;
}

// What kind of failure an exchange that went wrong was: its own, kept.
Fault exchangeFault(const InformationReply& reply) {
  // A successful exchange with an unusable reply counts as the device's fault; a failed exchange
  // keeps the fault it came with.
  return reply.exchange ? Fault::Device : reply.exchange.error().fault();
}

// The values come from the reply, except the serial number, which the scan's entry for the
// selected horn supplies.
HornState stateOf(const Session& s, const InformationReply& reply) {
  HornState h;
  h.deviceType = deviceTypeText(reply.deviceType);
  h.major = reply.firmwareMajor;
  h.minor = reply.firmwareMinor;
  h.address = reply.settings.address;
  h.baudRate = reply.settings.baudRate;
  h.parity = reply.settings.parity;
  h.dataBit = reply.settings.dataBit;
  h.stopBit = reply.settings.stopBit;
  h.serial = hornOf(s).serialNumber;
  h.summary = configurationSummary(reply.settings);
  h.recordText = settingsRecordText(reply.settings);
  return h;
}

// The horn's state in its reply to an information request, or why there
// is none; the outcome learns how it answered.
Result<HornState> answerOf(const Session& s, const InformationReply& reply, Outcome& o,
                           const QString& recoverWith) {
  // Set before the switch, so that the outcome tells how the horn answered even when an error is
  // returned.
  o.answer = reply.outcome;
  switch (reply.outcome) {
    case InformationReply::Outcome::Horn:
      o.deviceType = deviceTypeText(reply.deviceType);
      return stateOf(s, reply);
    case InformationReply::Outcome::NoTarget:
      return Session::notPresent();
    case InformationReply::Outcome::NotSent:
      return Error(QStringLiteral("the information request could not be sent: %1").arg(reply.exchange.message()),
                   exchangeFault(reply));
    // The one case whose text includes the way to recover: a horn stuck in a transfer shows itself
    // by not answering.
    case InformationReply::Outcome::NoReply:
      return Error(notAnsweringText(reply.exchange.message(), recoverWith), exchangeFault(reply));
    case InformationReply::Outcome::ShortReply:
      return Error(QStringLiteral("the horn's reply is too short: %1 bytes, the settings need %2")
                       .arg(reply.length)
                       .arg(kInformationReplyLength),
                   Fault::Device);
    case InformationReply::Outcome::WrongSignature:
      return Error(QStringLiteral("the device's reply lacks the horn family's signature; ignored"), Fault::Device);
    // The type is kept in the outcome here too, so a record can name the device that was not a
    // horn.
    case InformationReply::Outcome::UnknownDevice:
      o.deviceType = deviceTypeText(reply.deviceType);
      return Error(QStringLiteral("%1(%2): the device reports type %3, not a horn")
                       .arg(deviceCaption(InformationReply::Outcome::UnknownDevice), kUnknownFirmwareText)
                       .arg(o.deviceType),
                   Fault::Device);
  }
  // Reached only with a value that is none of the enumerators; each case above returns.
  return Error(QStringLiteral("unexpected reply"), Fault::Device);
}

// The same for a request asked now.
Result<HornState> ask(Session& s, Outcome& o, const QString& recoverWith) {
  return answerOf(s, GetDeviceInfomation(s), o, recoverWith);
}

// A transfer stopped at once leaves the horn expecting the rest of it:
// its failure names the front end's way of bringing it back too.
Error withRecovery(Error error, const Cancel* cancel, const Ways& ways) {
  // Only an immediate stop gets the advice. Other errors, and a cancellation that was not
  // immediate, pass through unchanged; cancel may be null.
  if (error.fault() != Fault::Cancelled || !cancel || !cancel->immediate()) return error;
  return Error(QStringLiteral("%1, or use %2").arg(error.message(), ways.recover), Fault::Cancelled);
}

// An operation, timed from its start to its end.
template <typename Body>
Outcome timed(Body&& body) {
  // The clock wraps the whole body, so a body may return early from anywhere and its duration is
  // still filled in.
  QElapsedTimer clock;
  clock.start();
  Outcome o = body();
  o.durationMs = clock.elapsed();
  return o;
}

// The outcome of a command that tells only whether it went out.
Outcome sentOutcome(Outcome o, const Status& sent) {
  // Success here means that the report was written, nothing more, and the sentence says so; a
  // failure keeps its reason behind a common prefix.
  if (!sent) return failed(o, sent.within(QStringLiteral("the command could not be sent: ")).error());
  o.result = QStringLiteral("ok");
  o.sentence = QStringLiteral("The command was sent; the horn does not confirm it.");
  o.asWanted = true;
  return o;
}

}  // namespace

QString notAnsweringText(const QString& why, const QString& recoverWith) {
  return QStringLiteral("the horn did not answer: %1 (a horn left in the middle of a firmware transfer answers again "
                        "after %2)")
      .arg(why, recoverWith);
}

QString noHornText() {
  return QStringLiteral("no horn found (USB vendor ID %1, product ID %2)")
      .arg(Session::hex4(settings::TargetVendorId), Session::hex4(settings::TargetProductId));
}

// InUse and NotAccessible carry the system's reason, ReportsUnfit the two lengths. The last one
// leaves the switch and gets the text at the end.
QString problemText(const TargetProblem& p) {
  switch (p.kind) {
    case TargetProblem::Kind::InUse:
      return QStringLiteral("The horn was found but cannot be opened: %1. Close that program, then plug the horn in "
                            "again.")
          .arg(p.reason);
    case TargetProblem::Kind::NotAccessible:
      return QStringLiteral("The horn was found but cannot be opened: %1. Give this user access to its HID device (a "
                            "udev rule) or run the tool as root.")
          .arg(p.reason);
    case TargetProblem::Kind::ReportsUnfit:
      break;
  }
  return QStringLiteral("The horn reports input reports of %1 and output reports of %2 bytes; the tool needs %3 to %4 "
                        "bytes, so nothing is sent to it.")
      .arg(p.inputReportLength)
      .arg(p.outputReportLength)
      .arg(Session::kMinReportLength)
      .arg(Session::kMaxReportLength);
}

HidDeviceInfo hornOf(const Session& s) {
  // With no horn selected the entry is null, and the caller gets an empty description instead of
  // having to test a pointer.
  const DeviceEntry* entry = s.selectedEntry();
  return entry ? entry->info : HidDeviceInfo{};
}

QString sizeText(qint64 bytes) {
  // Below 1 MiB the size is rounded up to whole KiB: 1 byte gives 1 KiB, 1025 bytes give 2 KiB,
  // and 0 stays 0. From there on it has two decimals: 1572864 bytes give 1.50 MiB.
  if (bytes < 1024 * 1024) return QStringLiteral("%1 KiB").arg((bytes + 1023) / 1024);
  return QStringLiteral("%1 MiB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 2);
}

FileFacts factsOf(const QString& path) {
  FileFacts f;
  f.name = QFileInfo(path).fileName();
  QFile file;
  // A file that cannot be opened, or not read to its end, yields its name alone, with no size or
  // hash set.
  if (!openInputFile(file, path)) return f;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return f;
  // In a seekable file the position after hashing is the number of bytes hashed, so size and hash
  // describe the same read.
  f.size = file.pos();
  f.sha256 = QString::fromLatin1(hash.result().toHex());
  return f;
}

FileFacts factsOf(const QString& name, std::span<const std::uint8_t> bytes) {
  FileFacts f;
  f.name = name;
  f.size = static_cast<qint64>(bytes.size());
  f.sha256 = QString::fromLatin1(
      QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256)
          .toHex());
  return f;
}

// Name and size are filled in before the thread starts; the thread adds only the hash. It works on
// the caller's bytes without copying them, so they must stay in place and unchanged until whole()
// has returned or this object is gone. done is called on the hashing thread.
FactsInBackground::FactsInBackground(QString name, std::span<const std::uint8_t> bytes,
                                     std::function<void(const FileFacts&)> done) {
  facts_.name = std::move(name);
  facts_.size = static_cast<qint64>(bytes.size());
  thread_.reset(QThread::create([this, bytes, done = std::move(done)] {
    // In pieces: once the caller waits for it, the thread takes its turn as
    // any other (set by the thread itself, which is surely running then).
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The piece size sets how soon a waiting caller is noticed. 200000 bytes make three pieces of
    // 65536 and a last one of 3392, which the std::min below cuts to fit.
    constexpr std::size_t kPiece = 64 * 1024;
    bool hurried = false;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      // The local flag makes the priority change happen once, not again at each later piece.
      if (!hurried && hurry_.load()) {
        hurried = true;
        QThread::currentThread()->setPriority(QThread::NormalPriority);
      }
      const std::span<const std::uint8_t> piece = bytes.subspan(at, std::min(kPiece, bytes.size() - at));
      hash.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
    }
    facts_.sha256 = QString::fromLatin1(hash.result().toHex());
    // Called before the thread ends, so whole() returns only after done has finished too. For the
    // same reason done must not wait for whole().
    if (done) done(facts_);
  }));
  // SCHED_IDLE on Linux: the thread runs only while no other wants the core.
  thread_->start(QThread::IdlePriority);
}

// The thread writes to facts_ and reads hurry_, so it has to end before the members go.
FactsInBackground::~FactsInBackground() { (void)whole(); }

// Returns the facts complete with their hash. It may be called again: waiting for a finished
// thread returns at once.
const FileFacts& FactsInBackground::whole() {
  // Waited for now: on a busy machine an idle thread may not get the core
  // for a long time.
  hurry_.store(true);
  // The flag has to be raised before this wait; raised after it, the thread would hash to the end
  // at idle priority.
  thread_->wait();
  return facts_;
}

// These names go into the record and are what operationNamed() looks for, so changing one means
// that entries written with the old name no longer match.
QString operationName(Operation operation) {
  switch (operation) {
    case Operation::Info: return QStringLiteral("info");
    case Operation::Set: return QStringLiteral("set");
    case Operation::Update: return QStringLiteral("update");
    case Operation::Recover: return QStringLiteral("recover");
    case Operation::Send: return QStringLiteral("send");
    case Operation::Channel: return QStringLiteral("channel");
    case Operation::Loader: return QStringLiteral("loader");
    case Operation::BusCheck: return QStringLiteral("bus-check");
  }
  return {};
}

// Wording for use inside a sentence, as in "the bus check went through, but ...", where
// operationName() would give "bus-check".
QString operationWords(Operation operation) {
  switch (operation) {
    case Operation::Info: return QStringLiteral("information request");
    case Operation::BusCheck: return QStringLiteral("bus check");
    default: return operationName(operation);
  }
}

// Compares with operationName() itself, so the spelling is kept in one place. The list is written
// out by hand: a new Operation has to be added here or its name is not found. The match is exact,
// case included.
std::optional<Operation> operationNamed(const QString& name) {
  for (const Operation o : {Operation::Info, Operation::Set, Operation::Update, Operation::Recover, Operation::Send,
                            Operation::Channel, Operation::Loader, Operation::BusCheck})
    if (operationName(o) == name) return o;
  return std::nullopt;
}

Error wentThroughBut(std::optional<Operation> operation, const Error& required) {
  return required.within(QStringLiteral("the %1 went through, but ")
                             .arg(operation ? operationWords(*operation) : QStringLiteral("operation")));
}

// Built from an empty outcome, so the entry holds the horn's identity, the operation and the
// notes, but no versions or settings.
record::Entry pendingEntry(Operation operation, const HidDeviceInfo& horn, const Noted& more) {
  return entryOf(Outcome{}, operation, horn, more);
}

// Identity comes from the horn, findings from the outcome, and uuid, detail, file and loader from
// more. Parts that are absent leave their fields as the entry was created.
record::Entry entryOf(const Outcome& o, Operation operation, const HidDeviceInfo& horn, const Noted& more) {
  record::Entry e;
  e.uuid = more.uuid;
  e.serial = horn.serialNumber;
  e.path = horn.path;
  e.vendorId = horn.vendorId;
  e.productId = horn.productId;
  e.deviceType = o.deviceType;
  if (o.before) {
    e.firmwareBefore = o.before->firmware();
    e.settingsBefore = o.before->recordText;
  }
  if (o.after) {
    e.firmwareAfter = o.after->firmware();
    e.settingsAfter = o.after->recordText;
  }
  // Has to follow the two blocks above, since it overrides them: the versions only where the
  // update knows them, the settings in any case.
  if (o.update) {
    // The update knows the versions even where no settings came with them.
    if (o.update->before) e.firmwareBefore = versionText(o.update->before);
    if (o.update->after) e.firmwareAfter = versionText(o.update->after);
    e.settingsBefore = o.update->settingsBefore;
    e.settingsAfter = o.update->settingsAfter;
  }
  e.operation = operationName(operation);
  // The outcome's own word, such as "unchanged" or "differs", goes first; without one the status
  // decides between "ok" and "failed".
  e.result = o.result.isEmpty() ? (o.ok() ? QStringLiteral("ok") : QStringLiteral("failed")) : o.result;
  if (!o.ok()) e.error = o.error();
  e.durationMs = o.durationMs;
  e.detail = more.detail;
  if (more.file) {
    e.fileName = more.file->name;
    e.fileSize = more.file->size;
    e.fileSha256 = more.file->sha256;
  }
  if (more.loader) {
    e.loaderName = more.loader->name;
    e.loaderSha256 = more.loader->sha256;
  }
  return e;
}

Outcome info(Session& s, const Ways& ways) {
  return timed([&] {
    Outcome o;
    const Result<HornState> now = ask(s, o, ways.recover);
    if (!now) return failed(o, now.error());
    // Asking changes nothing, so one reading serves as the state before and after.
    o.before = o.after = *now;
    o.result = QStringLiteral("ok");
    o.sentence = QStringLiteral("The horn answers with firmware %1; %2.").arg(now->firmware(), now->summary);
    o.asWanted = true;
    return o;
  });
}

Outcome recover(Session& s, const Ways& ways, const Cancel* cancel) {
  return timed([&] {
    Outcome o;
    // The number of reports the largest transfer takes is handed over as the limit for the
    // recovery.
    const Result<Recovery> r = recoverHorn(s, largestTransferReports(s), cancel);
    if (!r) return failed(o, r.error());
    // Noted before the reply is judged, so an outcome that fails below still tells how many
    // reports went out.
    o.zeroReports = r->zeroReports;
    // Its answer, checked as any other.
    const Result<HornState> now = answerOf(s, r->reply, o, ways.recover);
    if (!now) return failed(o, now.error());
    o.after = *now;
    o.result = QStringLiteral("ok");
    o.asWanted = true;
    o.sentence = o.zeroReports == 0 ? QStringLiteral("The horn answers; it was not waiting for a transfer.")
                                    : QStringLiteral("The horn answers again after %1 zero reports.").arg(o.zeroReports);
    return o;
  });
}

// Fills the gaps in the request from what the horn holds, sends the result, then asks again and
// compares. The horn's own reply after the write, not the write itself, decides whether the
// operation succeeded.
Outcome set(Session& s, const SetRequest& r, const Ways& ways) {
  return timed([&] {
    Outcome o;
    // Only with all four settings given can a state the caller already holds stand in for asking;
    // a single missing one means a fresh request, because its value has to come from the horn.
    const bool allGiven = r.address && r.baud && r.parity && r.stop;
    // What the horn holds now, for the settings not given and the record.
    const Result<HornState> held = allGiven && r.held ? Result<HornState>(*r.held) : ask(s, o, ways.recover);
    if (!held) return failed(o, held.error());
    // From here on each failure still carries the earlier state, which the record can use.
    o.before = *held;
    Configuration wanted = r.values;
    if (!r.address) {
      wanted.address = held->address;
      // A horn can hold an address that may not be sent back to it. This is refused before
      // anything is written, with the advice to give an address, since the user never entered the
      // bad one.
      if (wanted.address < kMinAddress || wanted.address > kMaxAddress)
        return failed(o, Error(QStringLiteral("the horn reports address %1, outside %2 ~ %3; give %4")
                                   .arg(wanted.address)
                                   .arg(kMinAddress)
                                   .arg(kMaxAddress)
                                   .arg(ways.address),
                               Fault::Input));
    }
    if (!r.baud) {
      wanted.baudRate = held->baudRate;
      // The same for a baud rate of zero or below: the horn's value cannot be reused, so the user
      // has to name one.
      if (wanted.baudRate <= 0)
        return failed(o, Error(QStringLiteral("the horn reports baud rate %1; give %2").arg(wanted.baudRate).arg(ways.baud), Fault::Input));
    }
    // The horn's parity and stop bits are not copied as raw codes; each goes through its meaning
    // to the code the protocol helpers give for a request.
    if (!r.parity) wanted.parity = protocol::parityFromCaption(protocol::parityCaption(held->parity));
    if (!r.stop) wanted.stopBit = protocol::stopBitsCode(protocol::stopBits(held->stopBit));
    // Kept before sending, so a failed attempt still shows what was wanted.
    o.requested = wanted;

    if (const Result<HornSettings> sent = configure(s, wanted); !sent) {
      switch (sent.error().fault()) {
        case Fault::NoTarget:
          // Reported as a device fault, not as NoTarget: if the horn was asked above, it was there
          // a moment ago.
          return failed(o, Error(QStringLiteral("the horn was gone before the settings could be sent; nothing was sent"),
                                 Fault::Device));
        case Fault::Input:
          return failed(o, sent.error());  // a value out of range, as the window says it
        default:
          return failed(o, sent.error().within(QStringLiteral("the settings could not be sent: ")));
      }
    }
    // Overwrites the answer of the first request in the outcome, so that it describes the
    // read-back.
    const Result<HornState> now = ask(s, o, ways.recover);
    if (!now) return failed(o, now.error().within(QStringLiteral("the settings were sent, but the read-back failed: ")));
    o.after = *now;
    // Parity and stop bits are compared by meaning, because the reply and the request may use
    // different codes for the same setting. The data bits take no part; a request has no option
    // for them.
    const bool matches = now->address == wanted.address && now->baudRate == wanted.baudRate &&
                         protocol::parityWord(now->parity) == protocol::parityWord(wanted.parity) &&
                         protocol::stopBits(now->stopBit) == protocol::stopBits(wanted.stopBit);
    if (!matches) {
      // Set before failed(), which would otherwise fill in "failed".
      o.result = QStringLiteral("differs");
      return failed(o, Error(QStringLiteral("the horn holds %1, not what was asked").arg(now->summary), Fault::Device));
    }
    o.result = QStringLiteral("ok");
    o.sentence = QStringLiteral("The horn now holds %1.").arg(now->summary);
    o.asWanted = true;
    return o;
  });
}

namespace {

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

// Translates a VerifiedUpdate into an outcome: its result gives the word, then the switch adds a
// sentence, a warning or an error. The whole VerifiedUpdate stays in the outcome for entryOf() and
// updateNextStep().
Outcome update(Session& s, Roster& roster, const HornIdentity& who, std::span<const std::uint8_t> image,
               const UpdateSettings& given, const Ways& ways, UpdateObserver* observer, const Cancel* cancel) {
  return timed([&] {
    Outcome o;
    UpdateSettings settings = given;
    // Set on a copy, as the caller's settings are const; the front end's wording replaces whatever
    // they held.
    settings.refreshWith = ways.refresh;
    const VerifiedUpdate u = updateAndVerify(s, roster, who, image, settings, observer, cancel);
    o.update = u;
    o.result = resultWord(u.result);
    o.deviceType = u.deviceType;
    // The update returns no reply outcome, so it is inferred: a known version, before or after,
    // means that a horn answered. With neither, the answer is left as it was.
    if (u.otherDevice) o.answer = InformationReply::Outcome::UnknownDevice;
    else if (u.after || u.before) o.answer = InformationReply::Outcome::Horn;
    switch (u.result) {
      case VerifiedUpdate::Result::Updated:
        o.sentence = QStringLiteral("The firmware was updated: %1 -> %2.").arg(versionText(u.before), versionText(u.after));
        o.asWanted = true;
        break;
      // A warning and not a failure: no error is stored, yet asWanted is not set, so a caller can
      // tell this from a confirmed update.
      case VerifiedUpdate::Result::Unchanged:
        o.warning = QStringLiteral("the horn came back with firmware %1, the version it had before: it may have rejected "
                                   "the image")
                        .arg(versionText(u.after));
        o.sentence = sentenceOf(o.warning);
        break;
      // failed() finds the result already set and keeps "unconfirmed". The same version would
      // prove nothing here, since there is no earlier one to compare with.
      case VerifiedUpdate::Result::Unconfirmed:
        failed(o, Error(QStringLiteral("the horn came back with firmware %1, but its version before the update was unknown "
                                       "(it did not answer): nothing confirms that it took the image")
                            .arg(versionText(u.after)),
                        Fault::Unconfirmed));
        break;
      // The image went out and nothing was read back, so the sentence claims no more than the
      // sending.
      case VerifiedUpdate::Result::Sent:
        o.sentence = QStringLiteral("The firmware image and \"Jump Loader\" were sent.");
        o.asWanted = true;
        break;
      case VerifiedUpdate::Result::Cancelled:
      // An update can end here with no error in its status; a general one is then put in, so the
      // outcome never looks successful.
      case VerifiedUpdate::Result::Failed:
        failed(o, u.status.ok() ? Error(QStringLiteral("the update failed"), Fault::Device)
                                : withRecovery(u.status.error(), cancel, ways));
        break;
    }
    return o;
  });
}

// Advice for an update that failed, chosen by the stage it reached; an empty string means that
// there is none to give.
QString updateNextStep(const Outcome& o, const Ways& ways) {
  const QString& recoverWith = ways.recover;
  const QString& refreshWith = ways.refresh;
  // A missing horn and a cancellation get no advice here; the message of an immediate stop already
  // names the way to recover.
  if (o.ok() || !o.update || o.fault() == Fault::NoTarget || o.fault() == Fault::Cancelled) return {};
  const VerifiedUpdate& u = *o.update;
  // Leaves out Unconfirmed, which carries an error as well but did bring the horn back.
  if (u.result != VerifiedUpdate::Result::Failed) return {};
  switch (u.stage) {
    case VerifiedUpdate::Stage::Before:
    case VerifiedUpdate::Stage::Transfer:
      // Refused, or the whole image went out without "Jump Loader".
      if (u.stage == VerifiedUpdate::Stage::Before || u.bytesSent)
        return QStringLiteral("The horn keeps its firmware. Once %1 shows the horn, update again.").arg(refreshWith);
      return QStringLiteral("The horn may still expect the rest of the transfer: plug it in again or power-cycle it. "
                            "If it then does not answer, use %1; then update again.")
          .arg(recoverWith);
    // The image was already sent, so patience comes first and replugging second: the horn may only
    // be slow to start.
    case VerifiedUpdate::Stage::Return:
      return QStringLiteral("The horn may still be starting its new firmware: %1 shows its version once it answers. If "
                            "it stays silent, unplug it, plug it in again and update again.")
          .arg(refreshWith);
  }
  return {};
}

// Sends bytes as they are, with no version check before or after; success means that all reports
// were written.
Outcome send(Session& s, std::span<const std::uint8_t> data, const Ways& ways, TransferObserver* observer,
             const Cancel* cancel) {
  return timed([&] {
    Outcome o;
    const Status sent = HID_send_file(s, data, observer, cancel);
    if (sent) {
      o.result = QStringLiteral("sent");
      o.bytes = static_cast<qint64>(data.size());
      o.sentence = QStringLiteral("Sent %1 bytes.").arg(data.size());
      o.asWanted = true;
      if (data.empty())
        o.warning = QStringLiteral("the file was empty: the horn was told of a transfer of 0 bytes, and no data report followed");
      return o;
    }
    // A missing horn gets the session's standard text, and a refusal stands as it is, since no
    // transfer began that could be called incomplete. Other failures are marked as a transfer that
    // did not complete.
    switch (sent.error().fault()) {
      case Fault::NoTarget:
        return failed(o, Session::notPresent());
      case Fault::Cancelled:
        return failed(o, withRecovery(sent.error(), cancel, ways));
      case Fault::Refused:
        return failed(o, sent.error());
      default:
        return failed(o, sent.error().within(QStringLiteral("the transfer did not complete: ")));
    }
  });
}

Outcome channel(Session& s, int channel, bool on) {
  return timed([&] {
    Outcome o;
    return sentOutcome(std::move(o), switchChannel(s, channel, on));
  });
}

// jump picks between the two loader commands; both are only sent, so sentOutcome() judges them
// alike.
Outcome loader(Session& s, bool jump) {
  return timed([&] {
    Outcome o;
    return sentOutcome(std::move(o), jump ? jumpLoader(s) : callLoader(s));
  });
}

}  // namespace orva::ops
