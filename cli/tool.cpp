/*
 * Carries out the command line's commands on the horns a scan finds. A handler checks its words
 * and options first, so bad input ends the command before a horn is touched; then scan() picks one
 * horn in session_, or scanAll() builds a session for each. The ops functions do the work, and the
 * outcome is noted for the record and handed to the report that gives the exit status. Notes
 * gather in noted_ and begun_ under noteMutex_, since the jobs of runAll add to them from their
 * own threads, and settleRecords() later empties both lists.
 */
#include "cli/tool.h"

#include "base/console.h"
#include "cli/bus_command.h"
#include "ops/support.h"
#include "cli/terminal.h"
#include "jobs/runner.h"
#include "transfer/image.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cmath>

namespace orva::cli {

// The fallback is returned without the range check, which covers only what the user typed. Both
// ends of the range are accepted, and so are fractions: "0.5" comes back as 0.5.
double secondsOf(const QCommandLineParser& parser, double fallback) {
  if (!parser.isSet(QStringLiteral("timeout"))) return fallback;
  bool ok = false;
  const double seconds = parser.value(QStringLiteral("timeout")).toDouble(&ok);
  // Written so that NaN fails too.
  if (!ok || !std::isfinite(seconds) || !(seconds >= 0 && seconds <= 86400))
    fail(Fault::Input, QStringLiteral("bad value '%1' for --timeout: seconds, 0 to 86400").arg(parser.value(QStringLiteral("timeout"))));
  return seconds;
}

QString needsValueText(const QString& option) { return QStringLiteral("--%1 needs a value").arg(option); }

// A path given by option is returned as typed, without looking whether the file exists; the search
// runs only without the option.
Result<QString> loaderOf(const QCommandLineParser& parser) {
  if (parser.isSet(QStringLiteral("loader"))) return parser.value(QStringLiteral("loader"));
  const LoaderLookup lookup = findLoader(QDir::currentPath());
  if (lookup.path.isEmpty()) return Error(loaderMissingMessage(lookup));
  return lookup.path;
}

// The parser must have parsed already, because json_ and all_ are read from it once, here.
// Controller, parser and io are held by reference and have to outlive the Tool.
Tool::Tool(HidController& controller, const QCommandLineParser& parser, Io& io)
    : controller_(controller),
      session_(controller),
      parser_(parser),
      io_(io),
      json_(parser.isSet(QStringLiteral("json"))),
      all_(parser.isSet(QStringLiteral("all"))) {}

Status Tool::out(const QString& text) { return print(io_, text); }

// Turns the outcome into an entry at once, so the caller may go on changing its outcome
// afterwards. A uuid in more marks the entry as completing a pending record; settleRecords treats
// such entries differently.
void Tool::note(const HornOutcome& o, ops::Operation operation, const HidDeviceInfo& horn, const Noted& more) {
  if (!recorder_) return;
  const std::lock_guard lock(noteMutex_);
  noted_.emplace_back(operation, ops::entryOf(o.op, operation, horn, more));
}

// The uuid is returned even when keeping the entry gave a warning, so the later note still refers
// to the same record.
QString Tool::begin(ops::Operation operation, const HidDeviceInfo& horn, const Noted& more, record::Entry* pending) {
  if (!recorder_) return {};
  record::Entry e = ops::pendingEntry(operation, horn, more);
  const record::Recorder::Outcome kept = recorder_->begin(e);
  if (pending) *pending = e;
  sayBegun(kept);
  return e.uuid;
}

// The uuid at position i belongs to horns[i]; runAll relies on that order to hand them out.
QStringList Tool::begin(ops::Operation operation, const std::vector<HidDeviceInfo>& horns, const Noted& more) {
  QStringList uuids;
  if (!recorder_) return uuids;
  std::vector<record::Entry> entries;
  for (const HidDeviceInfo& horn : horns) entries.push_back(ops::pendingEntry(operation, horn, more));
  sayBegun(recorder_->begin(entries));
  for (const record::Entry& e : entries) uuids << e.uuid;
  return uuids;
}

void Tool::sayBegun(const record::Recorder::Outcome& kept) {
  // With required, left for settleRecords: the failure of the record that
  // completes it may say it.
  if (!kept.warning.isEmpty() && recorder_->settings().required) {
    // The lock is needed because amendPending may append to the same list from another thread.
    const std::lock_guard lock(noteMutex_);
    begun_ << kept.warning;
  } else if (!kept.warning.isEmpty()) {
    errorLine(io_, kept.warning);
  }
}

// An empty uuid means begin() made no entry, so there is nothing to amend. The recorder is called
// before the lock is taken, so that jobs noting their outcomes do not wait for it.
void Tool::amendPending(record::Entry pending) {
  if (!recorder_ || pending.uuid.isEmpty()) return;
  const record::Recorder::Outcome kept = recorder_->begin(pending);
  if (kept.warning.isEmpty()) return;
  const std::lock_guard lock(noteMutex_);
  begun_ << kept.warning;
}

// Writes out what note() gathered and returns the first required record that failed, as a failure
// of its operation. It may be called more than once in a run: each call takes the lists with it,
// so a later one handles only what was added since.
Status Tool::settleRecords(const Cancel* outer, bool failureShown) {
  std::vector<std::pair<ops::Operation, record::Entry>> noted;
  QStringList begun;
  {
    // Swapping under the lock keeps the lock short: the recorder and the error lines work on local
    // lists while other threads can still append.
    const std::lock_guard lock(noteMutex_);
    noted.swap(noted_);
    begun.swap(begun_);
  }
  // With nothing to complete, no later failure can speak for the pending records' warnings, so
  // they are said now.
  if (!recorder_ || noted.empty()) {
    for (const QString& warning : begun) errorLine(io_, warning);
    return {};
  }
  // Ctrl-C now does not lose what the run did: the records are kept here,
  // and only the wait for the line's database is given up.
  Cancel interrupted;
  // While this object lives, a signal asks interrupted to cancel. A request made earlier on outer
  // would not reach it, hence the hand-over on the next line.
  const SignalCancel interrupts(interrupted);
  if (outer && outer->requested()) interrupted.request();
  recorder_->setCancel(&interrupted);
  Status failure;
  // Kept together: with many horns, one flush to the disk for all of them.
  std::vector<record::Entry> entries;
  // The entries are built in the order of noted, so outcomes[i] below answers noted[i]. Only the
  // entry is moved out; the operation stays in noted and is read again there.
  for (auto& [operation, entry] : noted) {
    // Completing a pending record: it ends now.
    if (!entry.uuid.isEmpty()) entry.at.clear();
    entries.push_back(std::move(entry));
  }
  const std::vector<record::Recorder::Outcome> outcomes = recorder_->record(std::move(entries));
  for (std::size_t i = 0; i < noted.size(); ++i) {
    const ops::Operation operation = noted[i].first;
    const record::Recorder::Outcome& kept = outcomes[i];
    // A record that fails the operation says why in that line alone.
    if (!kept.warning.isEmpty() && (kept.required || !failureShown || !failure)) errorLine(io_, kept.warning);
    // A Status is true on success, so only the first failure is stored. The warning test above
    // runs before this line: with failureShown and two required records failing, the first warning
    // is withheld because the returned failure carries its reason, while the second finds a
    // failure already stored and is printed.
    if (!kept.required && failure)
      failure = ops::wentThroughBut(operation, kept.required.error());
  }
  // The recorder holds a pointer to the local interrupted, which must be taken back before this
  // function returns.
  recorder_->setCancel(nullptr);
  if (failure || !failureShown)
    for (const QString& warning : begun) errorLine(io_, warning);
  return failure;
}

// Does nothing but hand the error back unless the command has set recordedAs_. The status of the
// settling is dropped, because the original error is the one the command has to report.
Error Tool::recorded(const Error& error, const HidDeviceInfo& horn) {
  if (recordedAs_) {
    note(shownFailure(error), *recordedAs_, horn);
    (void)settleRecords();
  }
  return error;
}

// Targets are numbered 1, 2, ... in list order; a platform path works too.
std::optional<QString> Tool::selectorOf(int entryIndex) const { return ops::selectorOf(session_, entryIndex); }

// Leaves the chosen horn selected in session_, which the handlers then pass to ops. Without
// --device the session's own choice from the scan stands.
Status Tool::scan() {
  session_.scan();
  if (!session_.scanned()) return session_.scanned().error();
  if (parser_.isSet(QStringLiteral("device"))) {
    const QString wanted = parser_.value(QStringLiteral("device"));
    int chosen = -1;
    int present = 0;
    for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
      const DeviceEntry& e = session_.devices()[static_cast<std::size_t>(i)];
      if (e.target) ++present;
      // chosen is an index into all devices, not the number typed: with horns at indexes 1 and 3,
      // "--device 2" gives chosen = 3. Other HID devices are skipped, even if their path was
      // given.
      if (e.target && (selectorOf(i) == wanted || e.info.path == wanted)) chosen = i;
    }
    if (chosen < 0 && present == 0) return Error(ops::noHornText(), Fault::NoTarget);
    // Horns are there: the selector is what is wrong.
    if (chosen < 0)
      return Error(QStringLiteral("--device %1 matches none of the %2 horn%3 present (see 'orva-usb list')")
                       .arg(terminalText(wanted))
                       .arg(present)
                       .arg(present == 1 ? QString() : QStringLiteral("s")));
    session_.selectTarget(chosen);
  }
  if (!session_.found()) return Error(ops::noHornText(), Fault::NoTarget);
  if (const std::optional<TargetProblem> problem = session_.targetProblem())
    return recorded(Error(ops::problemText(*problem), Fault::Device), ops::hornOf(session_));
  return {};
}

// A horn with a problem does not fail the scan: it stays in the list with its outcome already
// filled in, so that it is recorded and reported beside the others.
Result<std::vector<Tool::Horn>> Tool::scanAll() {
  session_.scan();
  if (!session_.scanned()) return session_.scanned().error();
  if (!session_.found()) return Error(ops::noHornText(), Fault::NoTarget);
  std::vector<Horn> horns;
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
    const DeviceEntry& e = session_.devices()[static_cast<std::size_t>(i)];
    if (!e.target) continue;
    Horn h;
    h.selector = *selectorOf(i);
    h.path = e.info.path;
    h.serial = e.info.serialNumber;
    h.info = e.info;
    h.identity = identify(session_.devices(), i);
    // Opened here, on the controller's thread; the scan left only the last
    // horn open.
    DeviceEntry entry = e;
    // If opening fails, the reason is kept in the entry and the device is dropped before the
    // session adopts it, so the session is asked about its problem with the failure already in
    // place.
    if (entry.device) {
      if (const orva::Status opened = entry.device->open(); !opened) {
        entry.opened = opened;
        entry.device.reset();
      }
    }
    auto session = std::make_unique<Session>(controller_);
    session->adopt(std::move(entry));
    if (const std::optional<TargetProblem> problem = session->targetProblem()) {
      h.outcome = shownFailure(Error(ops::problemText(*problem), Fault::Device));
    } else {
      h.session = std::move(session);
    }
    horns.push_back(std::move(h));
  }
  return horns;
}

// Returns once the jobs have ended, with the outcome stored in each horn. The order of horns is
// kept, so the index a job gets is its position in the list.
void Tool::runAll(std::vector<Horn>& horns, ops::Operation operation, const Job& job, const Noted& more, bool pending) {
  jobs::Runner runner(controller_);
  std::vector<jobs::Runner::Job> work;
  // The usable horns' pending records, kept together before any starts.
  std::vector<HidDeviceInfo> usable;
  for (const Horn& h : horns)
    if (h.session) usable.push_back(h.info);
  const QStringList uuids = pending ? begin(operation, usable, more) : QStringList();
  int begun = 0;
  for (int i = 0; i < static_cast<int>(horns.size()); ++i) {
    Horn& h = horns[static_cast<std::size_t>(i)];
    if (!h.session) {
      // Found but not usable: the attempt is recorded all the same.
      note(h.outcome, operation, h.info, more);
      continue;
    }
    Noted mine = more;
    // begun counts usable horns only, unlike i. With horns A, B, C and B unusable, uuids holds A's
    // and C's, and C at i = 2 takes uuids[1]. Without a recorder the list is empty and value()
    // gives an empty uuid.
    if (pending) mine.uuid = uuids.value(begun++);
    // The jobs hold references to the horn and to job, so the vector must not grow or shrink until
    // runner.runAll returns. Each job writes only its own horn's outcome, which therefore needs no
    // lock; note() takes its own.
    work.push_back([this, &h, i, &job, operation, mine] {
      h.outcome = job(h, i);
      note(h.outcome, operation, h.info, mine);
    });
  }
  // Scans for the jobs and the bus's own events run here meanwhile; every
  // job's waits are bounded, so this ends.
  runner.runAll(std::move(work));
}

int Tool::list(const QStringList&) {
  session_.scan();
  if (!session_.scanned()) return failure(io_, session_.scanned().error());
  QJsonArray devices;
  QString text;
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
    const DeviceEntry& e = session_.devices()[static_cast<std::size_t>(i)];
    const auto selector = selectorOf(i);
    // The selected index counts only when the scan found a horn; otherwise no line gets the mark.
    const bool inUse = session_.found() && session_.selected() == i;
    // The horn in use is marked; the other horns are horns all the same.
    QString shown = e.text;
    if (e.target && !inUse) shown.replace(QStringLiteral("<== Get Target Device"), QStringLiteral(" (another horn)"));
    text += (inUse ? QStringLiteral("* ") : QStringLiteral("  ")) + terminalText(shown);
    if (e.target && !e.info.serialNumber.isEmpty())
      text += QStringLiteral("  serial %1").arg(terminalText(e.info.serialNumber));
    // The selector last: the completion takes it from the line's end.
    if (selector) text += QStringLiteral("  [--device %1 | %2]").arg(*selector, terminalText(e.info.path));
    if (!e.opened) text += QStringLiteral("  (cannot open: %1)").arg(terminalText(e.opened.message()));
    text += QLatin1Char('\n');
  }
  const Status shown =
      out(json_ ? QString::fromUtf8(QJsonDocument(ops::devicesJson(session_)).toJson(QJsonDocument::Compact)) + QLatin1Char('\n')
                : text);
  if (!shown) return failure(io_, shown.error());
  // Checked after printing, so the other HID devices are still listed when no horn is there,
  // though the command then fails.
  if (!session_.found()) return failure(io_, Error(ops::noHornText(), Fault::NoTarget));
  return kOk;
}

int Tool::info(const QStringList&) {
  // Set before the scan, so that a horn that is found but cannot be used is recorded under this
  // operation.
  recordedAs_ = ops::Operation::Info;
  if (!all_) {
    if (const Status found = scan(); !found) return failure(io_, found.error());
    HornOutcome outcome = shownInfo(ops::info(session_, kWays));
    note(outcome, ops::Operation::Info, ops::hornOf(session_));
    return reportOne(outcome);
  }
  Result<std::vector<Horn>> found = scanAll();
  if (!found) return failure(io_, found.error());
  std::vector<Horn>& horns = found.value();
  runAll(horns, ops::Operation::Info, [](Horn& h, int) { return shownInfo(ops::info(*h.session, kWays)); });
  return reportAll(horns, {QStringLiteral("FIRMWARE"), QStringLiteral("MODBUS RTU")});
}

// Checks the options in full before scanning. The flags in request say which settings to change; a
// value whose flag is false was not given by the user.
int Tool::set(const QStringList&) {
  const auto given = [this](const char* name) { return parser_.isSet(QLatin1String(name)); };
  const auto value = [this](const char* name) { return parser_.value(QLatin1String(name)); };
  if (!given("address") && !given("baud") && !given("parity") && !given("stop"))
    fail(Fault::Input, QStringLiteral("'set' needs at least one of --address, --baud, --parity, --stop"));
  if (given("parity") && !protocol::parityFromWord(value("parity").toStdString()))
    fail(Fault::Input, QStringLiteral("bad value '%1' for --parity: use none, even or odd").arg(value("parity")));
  if (given("stop") && value("stop") != QLatin1String("1") && value("stop") != QLatin1String("2"))
    fail(Fault::Input, QStringLiteral("bad value '%1' for --stop: use 1 or 2").arg(value("stop")));
  // The values are checked as the window checks them, before anything is sent.
  ops::SetRequest request;
  request.address = given("address");
  request.baud = given("baud");
  request.parity = given("parity");
  request.stop = given("stop");
  // A value that is no number names its option.
  const auto integer = [&](const char* name) {
    // The code relies on fail() not returning: the line after it reads the parsed value.
    const Result<int> parsed = parseInt(value(name));
    if (!parsed) fail(parsed.error().within(QStringLiteral("bad value for --%1: ").arg(QLatin1String(name))));
    return *parsed;
  };
  if (request.address) {
    request.values.address = integer("address");
    if (request.values.address < kMinAddress || request.values.address > kMaxAddress) fail(Fault::Input, kAddressRangeError);
  }
  if (request.baud) {
    request.values.baudRate = integer("baud");
    if (request.values.baudRate <= 0) fail(Fault::Input, kBaudRateError);
    if (!baudRateListed(request.values.baudRate) && !given("any-baud"))
      fail(Fault::Input, baudRateOffListText(request.values.baudRate) +
                             QStringLiteral("; give --any-baud to set it all the same"));
  }
  // Can be dereferenced because the same word passed the parity check at the top; likewise only
  // "1" or "2" reaches the conversion of the stop bits.
  if (request.parity) request.values.parity = *protocol::parityFromWord(value("parity").toStdString());
  if (request.stop) request.values.stopBit = protocol::stopBitsCode(value("stop").toInt());

  recordedAs_ = ops::Operation::Set;
  if (!all_) {
    if (const Status found = scan(); !found) return failure(io_, found.error());
    // Copied before the settings are sent, so the records of the change and of the bus check both
    // name the horn as the scan found it.
    const HidDeviceInfo horn = ops::hornOf(session_);
    HornOutcome outcome = shownSet(ops::set(session_, request, kWays));
    note(outcome, ops::Operation::Set, horn);
    const QString port = parser_.value(QStringLiteral("check-bus"));
    // The bus check needs settings that were read back, so it runs only after a change that
    // succeeded; op.after is dereferenced below on that ground.
    if (port.isEmpty() || outcome.status() != kOk) return reportOne(outcome);
    // The check with the settings read back, once they match.
    QElapsedTimer clock;
    clock.start();
    const ops::HornState& now = *outcome.op.after;
    const BusCheckOutcome checked = busCheckHorn(port, HornLine{now.address, now.baudRate, now.parity, now.stopBit});
    noteBusCheck(outcome, checked, horn, clock.elapsed());
    // Joined to the outcome before it is reported, so that the change and its check come out as
    // one output. A failure of that report decides the exit status ahead of a horn that did not
    // answer on the bus.
    outcome.json.insert("bus_check", checked.json);
    outcome.text += checked.text;
    if (const int shown = reportOne(outcome); shown != kOk) return shown;
    if (!checked.answered) return failure(io_, checked.answered.error());
    return kOk;
  }
  Result<std::vector<Horn>> found = scanAll();
  if (!found) return failure(io_, found.error());
  std::vector<Horn>& horns = found.value();
  runAll(horns, ops::Operation::Set, [&request](Horn& h, int) { return shownSet(ops::set(*h.session, request, kWays)); });
  return reportAll(horns, {QStringLiteral("FIRMWARE"), QStringLiteral("MODBUS RTU")});
}

// Expects three words, the command's name included; the caller must have made sure of that.
// "channel 0 on" switches channel 0 with true and is recorded with the detail "channel 0 on".
int Tool::channel(const QStringList& words) {
  const QString& which = words[1];
  const QString& state = words[2];
  if (which != QLatin1String("0") && which != QLatin1String("1"))
    fail(Fault::Input, QStringLiteral("bad channel '%1': use 0 or 1").arg(which));
  if (state != QLatin1String("on") && state != QLatin1String("off"))
    fail(Fault::Input, QStringLiteral("bad channel state '%1': use on or off").arg(state));
  recordedAs_ = ops::Operation::Channel;
  if (const Status found = scan(); !found) return failure(io_, found.error());
  const HornOutcome outcome = shownPlain(ops::channel(session_, which.toInt(), state == QLatin1String("on")));
  Noted noted;
  noted.detail = QStringLiteral("channel %1 %2").arg(which, state);
  note(outcome, ops::Operation::Channel, ops::hornOf(session_), noted);
  return reportOne(outcome);
}

// Needs two words. "jump" passes true to ops::loader and "call" passes false; the word itself
// becomes the record's detail.
int Tool::loader(const QStringList& words) {
  const QString& what = words[1];
  if (what != QLatin1String("call") && what != QLatin1String("jump"))
    fail(Fault::Input, QStringLiteral("bad loader command '%1': use call or jump").arg(what));
  recordedAs_ = ops::Operation::Loader;
  if (const Status found = scan(); !found) return failure(io_, found.error());
  const HornOutcome outcome = shownPlain(ops::loader(session_, what == QLatin1String("jump")));
  Noted noted;
  noted.detail = what;
  note(outcome, ops::Operation::Loader, ops::hornOf(session_), noted);
  return reportOne(outcome);
}

// Blocks in a local event loop until a scan finds a horn, HID proves unusable or the time runs
// out. Scans run only from the controller's deviceChange signal, so that signal has to be
// delivered while the loop runs.
int Tool::wait(const QStringList&) {
  const double seconds = secondsOf(parser_, 30);
  // The same scan as the window's, on every change of the HID devices.
  QEventLoop loop;
  bool found = false;
  QObject::connect(&controller_, &HidController::deviceChange, &loop, [&] {
    found = session_.scan();
    // A system whose HID cannot be used shows no horn however long one waits.
    if (found || !session_.scanned()) loop.quit();
  });
  // The upper limit of 86400 s gives 86,400,000 ms, which fits an int; 0.5 s gives 500 ms.
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  // Tested before found, so that an unusable HID system is reported as such and not as a horn that
  // did not appear in time.
  if (!session_.scanned()) return failure(io_, session_.scanned().error());
  if (!found) return failure(io_, Error(QStringLiteral("no horn appeared within %1 s").arg(seconds), Fault::NoTarget));
  if (const Status shown = out(terminalText(session_.selectedEntry()->text) + QLatin1Char('\n')); !shown)
    return failure(io_, shown.error());
  return kOk;
}

}  // namespace orva::cli
