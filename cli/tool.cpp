#include "cli/tool.h"

#include "base/archive.h"
#include "base/console.h"
#include "cli/bus_command.h"
#include "cli/history_forms.h"
#include "base/files.h"
#include "link/trace.h"
#include "ops/support.h"
#include "report/html.h"
#include "report/rows.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "commands/recover.h"
#include "commands/device_info.h"
#include "commands/one_way.h"
#include "jobs/runner.h"
#include "transfer/block_transfer.h"
#include "transfer/image.h"
#include "transfer/service_key.h"
#include "transfer/verified_update.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <set>
#include <cmath>

namespace orva::cli {

namespace {


// The history's table fits this many columns, its widths set by this many
// of its first rows (a longer history is never held whole).
constexpr qsizetype kHistoryWidth = 120;
constexpr std::size_t kHistorySizedBy = 10000;

// --timeout S: seconds, 0 to 86400.
double secondsOf(const QCommandLineParser& parser, double fallback) {
  if (!parser.isSet(QStringLiteral("timeout"))) return fallback;
  bool ok = false;
  const double seconds = parser.value(QStringLiteral("timeout")).toDouble(&ok);
  // Written so that NaN fails too.
  if (!ok || !std::isfinite(seconds) || !(seconds >= 0 && seconds <= 86400))
    fail(Fault::Input, QStringLiteral("bad value '%1' for --timeout: seconds, 0 to 86400").arg(parser.value(QStringLiteral("timeout"))));
  return seconds;
}

}  // namespace

QString needsValueText(const QString& option) { return QStringLiteral("--%1 needs a value").arg(option); }

Result<QString> loaderOf(const QCommandLineParser& parser) {
  if (parser.isSet(QStringLiteral("loader"))) return parser.value(QStringLiteral("loader"));
  const LoaderLookup lookup = findLoader(QDir::currentPath());
  if (lookup.path.isEmpty()) return Error(loaderMissingMessage(lookup));
  return lookup.path;
}

namespace {

// A file that was read but is refused says which file it is.
Result<Image> loaded(Result<Image> load, const QString& path, const QString& what) {
  if (!load && load.error().fault() == Fault::TooLarge)
    return Error(QStringLiteral("%1: the %2 '%3' is larger than 2 MiB").arg(kFileTooLarge, what, path), Fault::TooLarge);
  return load;
}

}  // namespace

Tool::Tool(HidController& controller, const QCommandLineParser& parser, Io& io)
    : controller_(controller),
      session_(controller),
      parser_(parser),
      io_(io),
      json_(parser.isSet(QStringLiteral("json"))),
      all_(parser.isSet(QStringLiteral("all"))) {}

Status Tool::out(const QString& text) { return print(io_, text); }

void Tool::note(const HornOutcome& o, ops::Operation operation, const HidDeviceInfo& horn, const Noted& more) {
  if (!recorder_) return;
  const std::lock_guard lock(noteMutex_);
  noted_.emplace_back(operation, ops::entryOf(o.op, operation, horn, more));
}

QString Tool::begin(ops::Operation operation, const HidDeviceInfo& horn, const Noted& more, record::Entry* pending) {
  if (!recorder_) return {};
  record::Entry e = ops::pendingEntry(operation, horn, more);
  const record::Recorder::Outcome kept = recorder_->begin(e);
  if (pending) *pending = e;
  sayBegun(kept);
  return e.uuid;
}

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
    const std::lock_guard lock(noteMutex_);
    begun_ << kept.warning;
  } else if (!kept.warning.isEmpty()) {
    errorLine(io_, kept.warning);
  }
}

void Tool::amendPending(record::Entry pending) {
  if (!recorder_ || pending.uuid.isEmpty()) return;
  const record::Recorder::Outcome kept = recorder_->begin(pending);
  if (kept.warning.isEmpty()) return;
  const std::lock_guard lock(noteMutex_);
  begun_ << kept.warning;
}

Status Tool::settleRecords(const Cancel* outer, bool failureShown) {
  std::vector<std::pair<ops::Operation, record::Entry>> noted;
  QStringList begun;
  {
    const std::lock_guard lock(noteMutex_);
    noted.swap(noted_);
    begun.swap(begun_);
  }
  if (!recorder_ || noted.empty()) {
    for (const QString& warning : begun) errorLine(io_, warning);
    return {};
  }
  // Ctrl-C now does not lose what the run did: the records are kept here,
  // and only the wait for the line's database is given up.
  Cancel interrupted;
  const SignalCancel interrupts(interrupted);
  if (outer && outer->requested()) interrupted.request();
  recorder_->setCancel(&interrupted);
  Status failure;
  // Kept together: with many horns, one flush to the disk for all of them.
  std::vector<record::Entry> entries;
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
    if (!kept.required && failure)
      failure = kept.required.within(QStringLiteral("the %1 went through, but ").arg(ops::operationWords(operation)));
  }
  recorder_->setCancel(nullptr);
  if (failure || !failureShown)
    for (const QString& warning : begun) errorLine(io_, warning);
  return failure;
}

Error Tool::recorded(const Error& error, const HidDeviceInfo& horn) {
  if (recordedAs_) {
    note(shownFailure(error), *recordedAs_, horn);
    (void)settleRecords();
  }
  return error;
}

// Targets are numbered 1, 2, ... in list order; a platform path works too.
std::optional<QString> Tool::selectorOf(int entryIndex) const { return ops::selectorOf(session_, entryIndex); }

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
    if (pending) mine.uuid = uuids.value(begun++);
    work.push_back([this, &h, i, &job, operation, mine] {
      h.outcome = job(h, i);
      note(h.outcome, operation, h.info, mine);
    });
  }
  // Scans for the jobs and the bus's own events run here meanwhile; every
  // job's waits are bounded, so this ends.
  runner.runAll(std::move(work));
}

int Tool::reportAll(const std::vector<Horn>& horns, const QStringList& columns) {
  Cancel interrupted;
  const SignalCancel interrupts(interrupted);
  int worst = kOk;
  for (const Horn& h : horns) worst = std::max(worst, h.outcome.status());
  QString text;
  if (json_) {
    QJsonArray list;
    for (const Horn& h : horns) {
      QJsonObject o = h.outcome.shown ? h.outcome.json : QJsonObject{};
      o.insert("selector", h.selector);
      o.insert("path", h.path);
      o.insert("result", h.outcome.op.result);
      if (h.outcome.status() != kOk) o.insert("error", h.outcome.error());
      list.append(o);
    }
    text = QString::fromUtf8(QJsonDocument(QJsonObject{{"horns", list}}).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
  } else {
    std::vector<QStringList> rows;
    rows.push_back(QStringList{QStringLiteral("HORN"), QStringLiteral("DEVICE"), QStringLiteral("SERIAL")} + columns +
                   QStringList{QStringLiteral("RESULT")});
    for (const Horn& h : horns) {
      // A device's strings come from the device: shown escaped, never as
      // terminal controls.
      QStringList row{h.selector, terminalText(h.path), h.serial.isEmpty() ? QStringLiteral("--") : terminalText(h.serial)};
      for (int c = 0; c < columns.size(); ++c) row << h.outcome.row.value(c, QStringLiteral("--"));
      // The error may begin with the result's word already ("cancelled: the rest ...").
      const QString& result = h.outcome.op.result;
      const QString error = h.outcome.error();
      row << (h.outcome.status() == kOk                            ? result
              : error.startsWith(result + QStringLiteral(": ")) ? error
                                                                 : result + QStringLiteral(": ") + error);
      rows.push_back(row);
    }
    text = tableText(rows);
  }
  const Status shown = print(io_, text);
  const int lost = shown ? kOk : failure(io_, shown.error());
  for (const Horn& h : horns) {
    const QString who = QStringLiteral("horn %1 (%2): ").arg(h.selector, h.path);
    if (!h.outcome.op.warning.isEmpty()) errorLine(io_, who + QStringLiteral("warning: ") + h.outcome.op.warning);
    if (h.outcome.status() != kOk) errorLine(io_, who + h.outcome.error());
  }
  // Output that could not be written ends the command, but not its records;
  // a horn's own failure (a cancel's status among them) says more than it.
  if (const Status kept = settleRecords(&interrupted, shown && worst == kOk); !kept && shown && worst == kOk) {
    errorLine(io_, kept.message());
    worst = statusOf(kept);
  }
  return worst != kOk ? worst : lost;
}

int Tool::reportOne(const HornOutcome& outcome) {
  // The output first, then the record: the output never waits for it. From
  // here on Ctrl-C loses neither.
  Cancel interrupted;
  const SignalCancel interrupts(interrupted);
  Status shown;
  if (outcome.shown)
    shown = print(io_, json_ ? QString::fromUtf8(QJsonDocument(outcome.json).toJson(QJsonDocument::Compact)) + QLatin1Char('\n')
                             : outcome.text);
  if (!shown) {
    (void)settleRecords(&interrupted);
    if (outcome.op.ok()) return failure(io_, shown.error());
    // The horn's own failure (a cancel's status among them) is the run's.
    errorLine(io_, shown.message());
    return failure(io_, outcome.op.status.error());
  }
  if (!outcome.op.warning.isEmpty()) errorLine(io_, QStringLiteral("warning: ") + outcome.op.warning);
  const Status kept = settleRecords(&interrupted, outcome.op.ok());
  if (!outcome.op.ok()) return failure(io_, outcome.op.status.error());
  if (!kept) return failure(io_, kept.error());
  return kOk;
}

int Tool::report(const QStringList& words) {
  const QString& path = words[1];
  // The bundle is a file of its own: never the record nor one of its files.
  if (recorder_)
    if (const Status apart = record::LocalStore::notTheRecord(recorder_->settings().localPath, path, QStringLiteral("report"));
        !apart)
      return failure(io_, apart.error());
  // What goes over the wire while the bundle is made goes into it too.
  Trace trace;
  trace.keepInMemory();
  if (!session_.trace()) session_.setTrace(&trace);

  ops::SupportFacts f;
  f.program = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
  f.hidLibrary = controller_.libraryText();
  session_.scan();
  f.devices = session_.scanned() ? ops::devicesJson(session_) : QJsonObject{{"error", session_.scanned().message()}};
  // Each horn, asked in turn; one that cannot be asked or gives no answer
  // goes in with why.
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
    if (!session_.devices()[static_cast<std::size_t>(i)].target) continue;
    const QString selector = *selectorOf(i);
    if (!session_.selectTarget(i) || !session_.targetReady()) {
      const std::optional<TargetProblem> problem = session_.targetProblem();
      f.horns.push_back({selector, Error(problem ? ops::problemText(*problem) : ops::noHornText(), Fault::Device)});
      continue;
    }
    const HornOutcome answer = shownInfo(ops::info(session_, kWays));
    if (answer.status() == kOk && answer.shown) f.horns.push_back({selector, answer.json});
    else if (answer.op.ok()) f.horns.push_back({selector, Error(QStringLiteral("no answer to show"), Fault::Device)});
    else f.horns.push_back({selector, answer.op.status.error()});
  }
  ops::addRecordFacts(f, recorder_);
  f.trace = trace.kept();
  if (session_.trace() == &trace) session_.setTrace(nullptr);

  const std::vector<ArchiveFile> files = ops::supportFiles(f);
  if (const Status written = writeArchive(path, files); !written) return failure(io_, written.error());
  const Status shown = out(QStringLiteral("Support bundle written to '%1': %2 files; %3.\n")
                               .arg(terminalText(QDir::toNativeSeparators(path)))
                               .arg(files.size())
                               .arg(ops::answeredText(f)));
  if (!shown) return failure(io_, shown.error());
  return kOk;
}

int Tool::list(const QStringList&) {
  session_.scan();
  if (!session_.scanned()) return failure(io_, session_.scanned().error());
  QJsonArray devices;
  QString text;
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
    const DeviceEntry& e = session_.devices()[static_cast<std::size_t>(i)];
    const auto selector = selectorOf(i);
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
  if (!session_.found()) return failure(io_, Error(ops::noHornText(), Fault::NoTarget));
  return kOk;
}

int Tool::info(const QStringList&) {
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
  if (request.parity) request.values.parity = *protocol::parityFromWord(value("parity").toStdString());
  if (request.stop) request.values.stopBit = protocol::stopBitsCode(value("stop").toInt());

  recordedAs_ = ops::Operation::Set;
  if (!all_) {
    if (const Status found = scan(); !found) return failure(io_, found.error());
    const HidDeviceInfo horn = ops::hornOf(session_);
    HornOutcome outcome = shownSet(ops::set(session_, request, kWays));
    note(outcome, ops::Operation::Set, horn);
    const QString port = parser_.value(QStringLiteral("check-bus"));
    if (port.isEmpty() || outcome.status() != kOk) return reportOne(outcome);
    // The check with the settings read back, once they match.
    QElapsedTimer clock;
    clock.start();
    const ops::HornState& now = *outcome.op.after;
    const BusCheckOutcome checked = busCheckHorn(port, HornLine{now.address, now.baudRate, now.parity, now.stopBit});
    noteBusCheck(outcome, checked, horn, clock.elapsed());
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

int Tool::update(const QStringList& words) {
  const QString& firmware = words[1];
  UpdateSettings settings;
  settings.wait = !parser_.isSet(QStringLiteral("no-wait"));
  settings.timeoutSeconds = secondsOf(parser_, kDefaultReturnTimeoutSeconds);
  recordedAs_ = ops::Operation::Update;
  if (all_) {
    session_.scan();
    if (!session_.scanned()) return failure(io_, session_.scanned().error());
    if (!session_.found()) return failure(io_, Error(ops::noHornText(), Fault::NoTarget));
  } else {
    if (const Status found = scan(); !found) return failure(io_, found.error());
  }
  const QString key = io_.serviceKey();
  if (key.isEmpty())
    return failure(io_, Error(QStringLiteral("no service key: set ORVA_SERVICE_KEY, or type it at the prompt on a terminal")));
  if (!serviceKeyMatches(key)) return failure(io_, Error(QStringLiteral("wrong service key")));

  const Result<QString> loaderFound = loaderOf(parser_);
  if (!loaderFound) return failure(io_, loaderFound.error());
  const QString& loaderFile = loaderFound.value();
  if (const Status apart = notTheLoader(firmware, loaderFile); !apart) return failure(io_, apart.error());
  QString cut;
  const Result<Image> loaderImage = loaded(loadLoader(session_, loaderFile, &cut), loaderFile, QStringLiteral("loader"));
  if (!loaderImage) return failure(io_, loaderImage.error());
  const Image& loader = loaderImage.value();
  if (!cut.isEmpty()) errorLine(io_, QStringLiteral("warning: ") + cut);
  const Result<Image> firmwareImage = loaded(loadFirmware(session_, loader, firmware), firmware, QStringLiteral("firmware file"));
  if (!firmwareImage) return failure(io_, firmwareImage.error());
  const Image& image = firmwareImage.value();
  const SignalCancel interrupts(cancel_);
  const int bytes = static_cast<int>(image.size());
  const FileFacts file = ops::factsOf(firmware);
  // What a person counts: the file's bytes (the image adds the loader).
  const qint64 fileBytes = file.size > 0 ? file.size : bytes;
  const FileFacts loaderFacts = ops::factsOf(loaderFile);
  Noted noted;
  noted.file = &file;
  noted.loader = &loaderFacts;

  Roster roster(controller_);
  if (!all_) {
    const HornIdentity who = identify(session_.devices(), session_.selected());
    const HidDeviceInfo horn = ops::hornOf(session_);
    HornOutcome outcome;
    noted.uuid = begin(ops::Operation::Update, horn, noted);
    {
      // The bar names the horn, its version and the file, and counts the
      // file's own bytes.
      ProgressBar bar(io_, fileBytes, horn.serialNumber.isEmpty() ? horn.path : horn.serialNumber, file.name);
      outcome = shownUpdate(ops::update(session_, roster, who, image, settings, kWays, &bar, &cancel_));
    }
    note(outcome, ops::Operation::Update, horn, noted);
    return reportOne(outcome);
  }

  Result<std::vector<Horn>> found = scanAll();
  if (!found) return failure(io_, found.error());
  std::vector<Horn>& horns = found.value();
  QStringList labels, names;
  for (const Horn& h : horns) {
    labels << QStringLiteral("horn %1 (%2)").arg(h.selector, terminalText(h.path));
    names << h.selector;
  }
  {
    ProgressBoard board(io_, labels, fileBytes, -1, names);
    // Every horn's job reads the same image.
    // Each horn's row says what became of it as soon as its job ends.
    runAll(horns, ops::Operation::Update, [&](Horn& h, int i) {
      HornOutcome outcome =
          shownUpdate(ops::update(*h.session, roster, h.identity, image, settings, kWays, board.line(i), &cancel_));
      board.settle(i, outcome.row.size() == 2 && outcome.row[1] != QLatin1String("--")
                          ? QStringLiteral("%1, %2 -> %3").arg(outcome.op.result, outcome.row[0], outcome.row[1])
                          : outcome.op.result);
      return outcome;
    }, noted, true);
  }
  return reportAll(horns, {QStringLiteral("BEFORE"), QStringLiteral("AFTER")});
}

int Tool::send(const QStringList& words) {
  const QString& file = words[1];
  recordedAs_ = ops::Operation::Send;
  if (const Status found = scan(); !found) return failure(io_, found.error());
  const Result<Image> read = loaded(loadSendFile(session_, file), file, QStringLiteral("file"));
  if (!read) return failure(io_, read.error());
  const Image& image = read.value();
  const HidDeviceInfo horn = ops::hornOf(session_);
  // The bytes sent are the file's, read whole: the record takes their facts.
  // The pending record names the file and its size at once; its SHA-256 is
  // worked out while the reports go out, and the pending record is kept
  // again with it as soon as it is known.
  FileFacts facts;
  facts.name = QFileInfo(file).fileName();
  facts.size = static_cast<qint64>(image.size());
  Noted noted;
  noted.file = &facts;
  record::Entry pending;
  noted.uuid = begin(ops::Operation::Send, horn, noted, &pending);
  std::optional<ops::FactsInBackground> hashed;
  if (recorder_)
    hashed.emplace(facts.name, image, [this, &pending](const FileFacts& whole) {
      pending.fileSha256 = whole.sha256;
      amendPending(std::move(pending));
    });
  HornOutcome outcome;
  {
    ProgressBar bar(io_, static_cast<qint64>(image.size()));
    const SignalCancel interrupts(cancel_);
    ops::Outcome sent = ops::send(session_, image, kWays, &bar, &cancel_);
    if (sent.ok()) bar.finish();
    const QString line = sent.sentence + QLatin1Char('\n');
    outcome = shownPlain(std::move(sent), line);
  }
  if (hashed) facts = hashed->whole();
  note(outcome, ops::Operation::Send, horn, noted);
  return reportOne(outcome);
}

int Tool::recover(const QStringList&) {
  recordedAs_ = ops::Operation::Recover;
  if (const Status found = scan(); !found) return failure(io_, found.error());
  const SignalCancel interrupts(cancel_);
  const HidDeviceInfo horn = ops::hornOf(session_);
  Noted noted;
  noted.uuid = begin(ops::Operation::Recover, horn);
  HornOutcome outcome = shownRecover(ops::recover(session_, kWays, &cancel_));
  note(outcome, ops::Operation::Recover, horn, noted);
  return reportOne(outcome);
}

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
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  if (!session_.scanned()) return failure(io_, session_.scanned().error());
  if (!found) return failure(io_, Error(QStringLiteral("no horn appeared within %1 s").arg(seconds), Fault::NoTarget));
  if (const Status shown = out(terminalText(session_.selectedEntry()->text) + QLatin1Char('\n')); !shown)
    return failure(io_, shown.error());
  return kOk;
}

namespace {

// Output gathered into pieces of this size: a long export is written as it
// is read, never held whole.
constexpr qsizetype kOutputChunk = 64 * 1024;

}  // namespace

int Tool::history(const QStringList&) {
  if (!recorder_) fail(Fault::Input, QStringLiteral("no record is kept (%1=off)").arg(QLatin1String(record::kLocalVariable)));
  record::Filter filter;
  // A filter given is a filter: an empty or repeated one is a mistake, not
  // "everything" or "the last one".
  const auto value = [this](const char* name) -> QString {
    const QString option = QLatin1String(name);
    if (!parser_.isSet(option)) return {};
    const QStringList values = parser_.values(option);
    if (values.size() > 1) fail(Fault::Input, QStringLiteral("--%1 is given more than once").arg(option));
    if (values.first().trimmed().isEmpty()) fail(Fault::Input, needsValueText(option));
    return values.first();
  };
  const auto oneOf = [&](const char* name, const QStringList& known) {
    const QString v = value(name);
    if (!v.isEmpty() && !known.contains(v))
      fail(Fault::Input, QStringLiteral("unknown value '%1' for --%2: use one of %3")
                             .arg(v, QLatin1String(name), known.join(QStringLiteral(", "))));
    return v;
  };
  filter.serial = value("serial");
  filter.station = value("station");
  filter.result = oneOf("result", record::knownResults());
  filter.operation = oneOf("operation", record::knownOperations());
  for (const char* name : {"since", "until"}) {
    const QString given = value(name);
    if (given.isEmpty()) continue;
    const QString t = record::timeOf(given, qstrcmp(name, "until") == 0);
    if (t.isEmpty())
      fail(Fault::Input, QStringLiteral("bad value '%1' for --%2: a date (2026-12-01) or a UTC time (2026-12-01T10:00:00Z)")
                             .arg(given, QLatin1String(name)));
    (qstrcmp(name, "since") == 0 ? filter.since : filter.until) = t;
  }
  if (const QString limit = value("limit"); !limit.isEmpty()) {
    bool ok = false;
    filter.limit = limit.toLongLong(&ok);
    if (!ok || filter.limit <= 0) fail(Fault::Input, QStringLiteral("bad value '%1' for --limit: a number of records, 1 or more").arg(limit));
  }
  filter.simulated = parser_.isSet(QStringLiteral("simulated"));
  if (json_ && parser_.isSet(QStringLiteral("csv"))) fail(Fault::Input, QStringLiteral("--json and --csv do not go together"));
  const bool shared = parser_.isSet(QStringLiteral("shared"));
  const bool csv = parser_.isSet(QStringLiteral("csv"));
  if (const QString html = value("html"); !html.isEmpty()) {
    if (csv) fail(Fault::Input, QStringLiteral("--html and --csv do not go together"));
    return historyReport(filter, shared, html);
  }

  // What is gathered goes out in pieces as the records are read; once a
  // piece cannot be written, the reading stops and the command fails with
  // why.
  QString pending;
  Status written;
  const auto flush = [&](bool all) {
    if (written && (all || pending.size() >= kOutputChunk)) {
      written = out(pending);
      pending.clear();
    }
    return written.ok();
  };
  const auto put = [&](const QString& text) {
    pending += text;
    return flush(false);
  };
  // A table a terminal of 120 columns shows whole, sized by its first rows.
  // The settings and the file give way; an error goes on its own line,
  // indented under its row and cut to the width.
  TextTable table(put, kHistoryWidth, {6, 7}, kHistorySizedBy);
  bool first = true;
  if (json_) pending += QStringLiteral("{\"records\":[");
  else if (csv) appendCsvHeading(pending, shared);
  else {
    QStringList headings;
    for (const report::RowColumn& c : report::rowColumns(shared)) headings << QLatin1String(c.heading);
    (void)table.add(headings);
  }
  const Status read = recorder_->history(filter, shared, [&](const record::Entry& e) {
    if (json_) {
      if (!first) pending += QLatin1Char(',');
      appendJson(pending, e, shared);
    } else if (csv) {
      appendCsv(pending, e, shared);
    } else {
      // Texts from a horn or a file are shown escaped: a record shown on a
      // terminal does not drive it. Why it failed goes under the row.
      QStringList row = report::rowOf(e, shared);
      for (QString& cell : row) cell = shownText(cell);
      if (!table.add(std::move(row), shownText(e.error))) return false;
    }
    first = false;
    return flush(false);
  });
  if (!written) return failure(io_, written.error());
  // What was read before a reading failed is shown, then why it failed.
  if (!json_ && !csv) (void)table.finish();
  else if (json_ && read) pending += QStringLiteral("]}\n");
  if (!flush(true)) return failure(io_, written.error());
  if (!read) return failure(io_, read.error());
  return kOk;
}

// The record's figures as one HTML page with charts, written whole or not
// at all.
int Tool::historyReport(const record::Filter& filter, bool shared, const QString& path) {
  if (const Status apart = record::LocalStore::notTheRecord(recorder_->settings().localPath, path, QStringLiteral("--html"));
      !apart)
    return failure(io_, apart.error());
  report::Figures figures;
  const Status read = recorder_->history(filter, shared, [&](const record::Entry& e) {
    figures.add(e);
    return true;
  });
  if (!read) return failure(io_, read.error());
  const QByteArray page = report::htmlOf(figures, filter, record::now());
  if (const Status written = writeFileWhole(path, page, Readers::Anyone); !written) return failure(io_, written.error());
  const Status shown =
      json_ ? out(QString::fromUtf8(QJsonDocument(QJsonObject{{"html", path}, {"records", figures.count()}, {"failures", figures.failures()}})
                                        .toJson(QJsonDocument::Compact)) +
                  QLatin1Char('\n'))
            : out(QStringLiteral("Report written to '%1': %2 record%3, %4 of them no success.\n")
                      .arg(terminalText(QDir::toNativeSeparators(path)))
                      .arg(figures.count())
                      .arg(figures.count() == 1 ? QString() : QStringLiteral("s"))
                      .arg(figures.failures()));
  return shown ? kOk : failure(io_, shown.error());
}

int Tool::sync(const QStringList&) {
  if (!recorder_) fail(Fault::Input, QStringLiteral("no record is kept (%1=off)").arg(QLatin1String(record::kLocalVariable)));
  if (parser_.isSet(QStringLiteral("status"))) {
    if (all_) fail(Fault::Input, QStringLiteral("--status and --all do not go together: --status sends nothing"));
    const Result<record::LocalStore::Backlog> backlog = recorder_->backlog();
    if (!backlog) return failure(io_, backlog.error());
    const record::LocalStore::Backlog& b = backlog.value();
    QString text;
    if (b.unsent == 0) text = QStringLiteral("No record waits to be sent to the shared record.\n");
    else
      text = QStringLiteral("%1 record%2 wait%3 to be sent to the shared record, the oldest from %4 UTC.\n")
                 .arg(b.unsent)
                 .arg(b.unsent == 1 ? QString() : QStringLiteral("s"))
                 .arg(b.unsent == 1 ? QStringLiteral("s") : QString())
                 .arg(b.oldest.left(19).replace(QLatin1Char('T'), QLatin1Char(' ')));
    if (b.setAside > 0)
      text += QStringLiteral("%1 record%2 set aside: the shared record refused %3 ('orva-usb history' shows why; "
                             "'orva-usb sync --all' offers them again).\n")
                  .arg(b.setAside)
                  .arg(b.setAside == 1 ? QStringLiteral(" is") : QStringLiteral("s are"))
                  .arg(b.setAside == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    if (const Status shown = out(text); !shown) return failure(io_, shown.error());
    return kOk;
  }
  const Result<record::Recorder::Sent> result = recorder_->sendUnsent(all_);
  if (!result) return failure(io_, result.error());
  const record::Recorder::Sent& sent = result.value();
  // Those the line's database had already (sent before, the mark here
  // lost) are not counted as sent.
  const QString text =
      sent.already == 0
          ? QStringLiteral("%1 record%2 sent to the shared record.\n").arg(sent.sent).arg(sent.sent == 1 ? QString() : QStringLiteral("s"))
          : QStringLiteral("%1 new record%2 sent to the shared record; it had %3 already.\n")
                .arg(sent.sent)
                .arg(sent.sent == 1 ? QString() : QStringLiteral("s"))
                .arg(sent.already);
  if (const Status shown = out(text); !shown) return failure(io_, shown.error());
  // Stopped midway: what went is said above, why it stopped here.
  if (sent.stopped) return failure(io_, *sent.stopped);
  if (sent.setAside > 0)
    return failure(io_, Error(QStringLiteral("the shared record refused %1 record%2, set aside here: %3")
                                  .arg(sent.setAside)
                                  .arg(sent.setAside == 1 ? QString() : QStringLiteral("s"))
                                  .arg(sent.firstRefusal),
                              Fault::Output));
  return kOk;
}

}  // namespace orva::cli
