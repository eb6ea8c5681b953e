#include "cli/tool.h"

#include "base/console.h"
#include "cli/bus_command.h"
#include "base/files.h"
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
#include <cmath>

namespace orva::cli {

namespace {

QString noHornText() {
  return QStringLiteral("no horn found (USB vendor ID %1, product ID FF21)").arg(Session::hex4(settings::TargetVendorId));
}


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

// Rows as a text table: each column as wide as its widest cell, two spaces
// between columns, the last column not padded.
QString tableText(const std::vector<QStringList>& rows) {
  std::vector<qsizetype> width;
  for (const QStringList& row : rows)
    for (int c = 0; c < row.size(); ++c) {
      const auto i = static_cast<std::size_t>(c);
      if (width.size() <= i) width.resize(i + 1, 0);
      width[i] = std::max(width[i], row[c].size());
    }
  QString table;
  for (const QStringList& row : rows) {
    QString line;
    for (int c = 0; c < row.size(); ++c)
      line += c + 1 < row.size() ? row[c].leftJustified(width[static_cast<std::size_t>(c)] + 2) : row[c];
    table += line + QLatin1Char('\n');
  }
  return table;
}

}  // namespace

QString loaderOf(const QCommandLineParser& parser) {
  if (parser.isSet(QStringLiteral("loader"))) return parser.value(QStringLiteral("loader"));
  const LoaderLookup lookup = findLoader(QDir::currentPath());
  if (lookup.path.isEmpty()) throw Error(loaderMissingMessage(lookup));
  return lookup.path;
}

namespace {

// An update's firmware file for the record: its name, size and SHA-256, of
// the file as it is (not of the image it goes into).
Tool::FileFacts firmwareFacts(const QString& path) {
  Tool::FileFacts f;
  f.name = QFileInfo(path).fileName();
  QFile file;
  if (!openInputFile(file, path)) return f;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return f;
  f.size = file.pos();
  f.sha256 = QString::fromLatin1(hash.result().toHex());
  return f;
}

// A file that was read but is refused says which file it is.
Image loaded(Result<Image> load, const QString& path, const QString& what) {
  if (!load && load.message() == kFileTooLarge)
    throw Error(QStringLiteral("%1: the %2 '%3' is larger than 2 MiB").arg(kFileTooLarge, what, path), Fault::Refused);
  return std::move(load).value();
}

}  // namespace

Tool::Tool(HidController& controller, const QCommandLineParser& parser, Io& io)
    : controller_(controller),
      session_(controller),
      parser_(parser),
      io_(io),
      json_(parser.isSet(QStringLiteral("json"))),
      all_(parser.isSet(QStringLiteral("all"))) {}

void Tool::out(const QString& text) { print(io_, text); }

void Tool::note(HornOutcome& o, const QString& operation, const HidDeviceInfo& horn, qint64 milliseconds,
                const FileFacts* file) {
  if (!recorder_) return;
  record::Entry e;
  e.serial = horn.serialNumber;
  e.path = horn.path;
  e.vendorId = horn.vendorId;
  e.productId = horn.productId;
  e.deviceType = o.deviceType;
  e.firmwareBefore = o.firmwareBefore;
  e.firmwareAfter = o.firmwareAfter;
  e.settingsBefore = o.settingsBefore;
  e.settingsAfter = o.settingsAfter;
  e.operation = operation;
  e.result = o.status == kOk ? o.result : (o.result.isEmpty() ? QStringLiteral("failed") : o.result);
  if (o.status != kOk) e.error = o.error;
  e.durationMs = milliseconds;
  if (file) {
    e.fileName = file->name;
    e.fileSize = file->size;
    e.fileSha256 = file->sha256;
  }
  const record::Recorder::Outcome kept = recorder_->record(std::move(e));
  const std::lock_guard lock(noteMutex_);
  if (!kept.warning.isEmpty()) recordWarnings_ << kept.warning;
  if (!kept.failure.isEmpty() && o.status == kOk) {
    o.status = statusOf(Fault::Output);
    o.fault = Fault::Output;
    o.error = QStringLiteral("the %1 went through, but %2").arg(operation == QLatin1String("info") ? QStringLiteral("information request") : operation, kept.failure);
    if (o.shown) o.json.insert("error", o.error);
  }
}

void Tool::sayRecordWarnings() {
  const std::lock_guard lock(noteMutex_);
  for (const QString& w : recordWarnings_) errorLine(io_, w);
  recordWarnings_.clear();
}

// Targets are numbered 1, 2, ... in list order; a platform path works too.
std::optional<QString> Tool::selectorOf(int entryIndex) const {
  int number = 0;
  for (int i = 0; i <= entryIndex; ++i)
    if (session_.DeviceList[static_cast<std::size_t>(i)].target) ++number;
  if (!session_.DeviceList[static_cast<std::size_t>(entryIndex)].target) return std::nullopt;
  return QString::number(number);
}

void Tool::scan() {
  session_.GetHidCtlDevice();
  if (parser_.isSet(QStringLiteral("device"))) {
    const QString wanted = parser_.value(QStringLiteral("device"));
    int chosen = -1;
    for (int i = 0; i < static_cast<int>(session_.DeviceList.size()); ++i) {
      const DeviceEntry& e = session_.DeviceList[static_cast<std::size_t>(i)];
      if (e.target && (selectorOf(i) == wanted || e.info.path == wanted)) chosen = i;
    }
    if (chosen < 0) fail(Fault::NoTarget, QStringLiteral("no horn matches --device %1 (see 'orva-usb list')").arg(wanted));
    session_.selectTarget(chosen);
  }
  if (!session_.DeviceFound) fail(Fault::NoTarget, noHornText());
  if (const TargetProblem problem = session_.targetProblem(); !problem.isEmpty()) fail(Fault::Device, problem.detail);
}

std::vector<Tool::Horn> Tool::scanAll() {
  if (!session_.GetHidCtlDevice()) fail(Fault::NoTarget, noHornText());
  std::vector<Horn> horns;
  for (int i = 0; i < static_cast<int>(session_.DeviceList.size()); ++i) {
    const DeviceEntry& e = session_.DeviceList[static_cast<std::size_t>(i)];
    if (!e.target) continue;
    Horn h;
    h.selector = *selectorOf(i);
    h.path = e.info.path;
    h.serial = e.info.serialNumber;
    h.info = e.info;
    h.identity = identify(session_.DeviceList, i);
    // Opened here, on the controller's thread; the scan left only the last
    // horn open.
    DeviceEntry entry = e;
    if (entry.device) {
      if (const orva::Status opened = entry.device->open(); !opened) {
        entry.openError = opened.message();
        entry.device.reset();
      }
    }
    auto session = std::make_unique<Session>(controller_);
    session->adopt(std::move(entry));
    if (const TargetProblem problem = session->targetProblem(); !problem.isEmpty()) {
      h.outcome.status = kDeviceFailed;
      h.outcome.error = problem.detail;
      h.outcome.result = QStringLiteral("failed");
    } else {
      h.session = std::move(session);
    }
    horns.push_back(std::move(h));
  }
  return horns;
}

void Tool::runAll(std::vector<Horn>& horns, const QString& operation, const Job& job, const FileFacts* file) {
  jobs::Runner runner(controller_);
  std::vector<jobs::Runner::Job> work;
  for (int i = 0; i < static_cast<int>(horns.size()); ++i) {
    Horn& h = horns[static_cast<std::size_t>(i)];
    if (!h.session) {
      // Found but not usable: the attempt is recorded all the same.
      note(h.outcome, operation, h.info, 0, file);
      continue;
    }
    work.push_back([this, &h, i, &job, operation, file] {
      QElapsedTimer clock;
      clock.start();
      h.outcome = job(h, i);
      note(h.outcome, operation, h.info, clock.elapsed(), file);
    });
  }
  // Scans for the jobs and the bus's own events run here meanwhile; every
  // job's waits are bounded, so this ends.
  runner.runAll(std::move(work));
}

int Tool::reportAll(const std::vector<Horn>& horns, const QStringList& columns) {
  int worst = kOk;
  for (const Horn& h : horns) worst = std::max(worst, h.outcome.status);
  if (json_) {
    QJsonArray list;
    for (const Horn& h : horns) {
      QJsonObject o = h.outcome.shown ? h.outcome.json : QJsonObject{};
      o.insert("selector", h.selector);
      o.insert("path", h.path);
      o.insert("result", h.outcome.result);
      if (h.outcome.status != kOk) o.insert("error", h.outcome.error);
      list.append(o);
    }
    out(QString::fromUtf8(QJsonDocument(QJsonObject{{"horns", list}}).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
  } else {
    std::vector<QStringList> rows;
    rows.push_back(QStringList{QStringLiteral("HORN"), QStringLiteral("DEVICE"), QStringLiteral("SERIAL")} + columns +
                   QStringList{QStringLiteral("RESULT")});
    for (const Horn& h : horns) {
      // A device's strings come from the device: shown escaped, never as
      // terminal controls.
      QStringList row{h.selector, terminalText(h.path), h.serial.isEmpty() ? QStringLiteral("--") : terminalText(h.serial)};
      for (int c = 0; c < columns.size(); ++c) row << h.outcome.row.value(c, QStringLiteral("--"));
      row << (h.outcome.status == kOk ? h.outcome.result : h.outcome.result + QStringLiteral(": ") + h.outcome.error);
      rows.push_back(row);
    }
    out(tableText(rows));
  }
  for (const Horn& h : horns) {
    const QString who = QStringLiteral("horn %1 (%2): ").arg(h.selector, h.path);
    if (!h.outcome.warning.isEmpty()) errorLine(io_, who + h.outcome.warning);
    if (h.outcome.status != kOk) errorLine(io_, who + h.outcome.error);
  }
  sayRecordWarnings();
  return worst;
}

int Tool::reportOne(const HornOutcome& outcome) {
  if (outcome.shown) {
    if (json_) out(QString::fromUtf8(QJsonDocument(outcome.json).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    else out(outcome.text);
  }
  if (!outcome.warning.isEmpty()) errorLine(io_, outcome.warning);
  sayRecordWarnings();
  if (outcome.status != kOk) throw Error(outcome.error, outcome.fault);
  return kOk;
}

int Tool::list(const QStringList&) {
  session_.GetHidCtlDevice();
  QJsonArray devices;
  QString text;
  for (int i = 0; i < static_cast<int>(session_.DeviceList.size()); ++i) {
    const DeviceEntry& e = session_.DeviceList[static_cast<std::size_t>(i)];
    const auto selector = selectorOf(i);
    const bool inUse = session_.DeviceFound && session_.SelDevice == i;
    // The horn in use is marked; the other horns are horns all the same.
    QString shown = e.text;
    if (e.target && !inUse) shown.replace(QStringLiteral("<== Get Target Device"), QStringLiteral(" (another horn)"));
    text += (inUse ? QStringLiteral("* ") : QStringLiteral("  ")) + terminalText(shown);
    if (e.target && !e.info.serialNumber.isEmpty())
      text += QStringLiteral("  serial %1").arg(terminalText(e.info.serialNumber));
    // The selector last: the completion takes it from the line's end.
    if (selector) text += QStringLiteral("  [--device %1 | %2]").arg(*selector, terminalText(e.info.path));
    if (!e.openError.isEmpty()) text += QStringLiteral("  (cannot open: %1)").arg(terminalText(e.openError));
    text += QLatin1Char('\n');
    QJsonObject d{{"text", e.text},
                  {"vendor_id", e.info.vendorId},
                  {"product_id", e.info.productId},
                  {"product", e.info.productName},
                  {"path", e.info.path},
                  {"serial_number", e.info.serialNumber},
                  {"input_report_length", e.info.inputReportLength},
                  {"output_report_length", e.info.outputReportLength},
                  {"target", e.target},
                  {"selected", inUse},
                  {"selector", selector ? QJsonValue(*selector) : QJsonValue()}};
    if (!e.openError.isEmpty()) d.insert("open_error", e.openError);
    devices.append(d);
  }
  if (json_) out(QString::fromUtf8(QJsonDocument(QJsonObject{{"devices", devices}}).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
  else out(text);
  if (!session_.DeviceFound) fail(Fault::NoTarget, noHornText());
  return kOk;
}

int Tool::info(const QStringList&) {
  if (!all_) {
    scan();
    const HidDeviceInfo horn = session_.DeviceList[static_cast<std::size_t>(session_.SelDevice)].info;
    QElapsedTimer clock;
    clock.start();
    HornOutcome outcome = infoJob(session_);
    note(outcome, QStringLiteral("info"), horn, clock.elapsed());
    return reportOne(outcome);
  }
  std::vector<Horn> horns = scanAll();
  runAll(horns, QStringLiteral("info"), [](Horn& h, int) { return infoJob(*h.session); });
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
  SetRequest request;
  request.address = given("address");
  request.baud = given("baud");
  request.parity = given("parity");
  request.stop = given("stop");
  if (request.address) {
    request.values.address = StrToInt(value("address"));
    if (request.values.address < kMinAddress || request.values.address > kMaxAddress) fail(Fault::Input, kAddressRangeError);
  }
  if (request.baud) {
    request.values.baudRate = StrToInt(value("baud"));
    if (request.values.baudRate <= 0) fail(Fault::Input, kBaudRateError);
  }
  if (request.parity) request.values.parity = *protocol::parityFromWord(value("parity").toStdString());
  if (request.stop) request.values.stopBit = protocol::stopBitsCode(value("stop").toInt());

  if (!all_) {
    scan();
    const HidDeviceInfo horn = session_.DeviceList[static_cast<std::size_t>(session_.SelDevice)].info;
    QElapsedTimer clock;
    clock.start();
    HornOutcome outcome = setJob(session_, request);
    note(outcome, QStringLiteral("set"), horn, clock.elapsed());
    const QString port = parser_.value(QStringLiteral("check-bus"));
    if (port.isEmpty() || outcome.status != kOk) return reportOne(outcome);
    // The check with the settings read back, once they match.
    clock.restart();
    const BusCheckOutcome checked = busCheckHorn(
        port, HornLine{session_.DevAddress, session_.BaudRate, session_.Parity, session_.StopBit});
    noteBusCheck(outcome, checked, horn, clock.elapsed());
    outcome.json.insert("bus_check", checked.json);
    outcome.text += checked.text;
    reportOne(outcome);
    if (checked.status != kOk) errorLine(io_, checked.error);
    return checked.status;
  }
  std::vector<Horn> horns = scanAll();
  runAll(horns, QStringLiteral("set"), [&request](Horn& h, int) { return setJob(*h.session, request); });
  return reportAll(horns, {QStringLiteral("FIRMWARE"), QStringLiteral("MODBUS RTU")});
}

int Tool::update(const QStringList& words) {
  const QString& firmware = words[1];
  UpdateSettings settings;
  settings.wait = !parser_.isSet(QStringLiteral("no-wait"));
  settings.timeoutSeconds = secondsOf(parser_, kDefaultReturnTimeoutSeconds);
  if (all_) {
    if (!session_.GetHidCtlDevice()) fail(Fault::NoTarget, noHornText());
  } else {
    scan();
  }
  const QString key = io_.serviceKey();
  if (key.isEmpty())
    fail(Fault::Input, QStringLiteral("no service key: set ORVA_SERVICE_KEY, or type it at the prompt on a terminal"));
  if (!serviceKeyMatches(key)) fail(Fault::Input, QStringLiteral("wrong service key"));

  const QString loaderFile = loaderOf(parser_);
  notTheLoader(firmware, loaderFile).value();
  const Image loader = loaded(loadLoader(session_, loaderFile), loaderFile, QStringLiteral("loader"));
  const Image image = loaded(loadFirmware(session_, loader, firmware), firmware, QStringLiteral("firmware file"));
  const SignalCancel interrupts(cancel_);
  const int bytes = static_cast<int>(image.size());
  const FileFacts file = firmwareFacts(firmware);

  Roster roster(controller_);
  if (!all_) {
    const HornIdentity who = identify(session_.DeviceList, session_.SelDevice);
    const HidDeviceInfo horn = session_.DeviceList[static_cast<std::size_t>(session_.SelDevice)].info;
    HornOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    {
      ProgressBar bar(io_, bytes);
      outcome = updateJob(session_, roster, who, image, settings, &bar, &cancel_);
    }
    note(outcome, QStringLiteral("update"), horn, clock.elapsed(), &file);
    return reportOne(outcome);
  }

  std::vector<Horn> horns = scanAll();
  QStringList labels;
  for (const Horn& h : horns) labels << QStringLiteral("horn %1 (%2)").arg(h.selector, terminalText(h.path));
  {
    ProgressBoard board(io_, labels, bytes);
    // Every horn's job reads the same image.
    // Each horn's row says what became of it as soon as its job ends.
    runAll(horns, QStringLiteral("update"), [&](Horn& h, int i) {
      HornOutcome outcome = updateJob(*h.session, roster, h.identity, image, settings, board.line(i), &cancel_);
      board.settle(i, outcome.row.size() == 2 && outcome.row[1] != QLatin1String("--")
                          ? QStringLiteral("%1, %2 -> %3").arg(outcome.result, outcome.row[0], outcome.row[1])
                          : outcome.result);
      return outcome;
    }, &file);
  }
  return reportAll(horns, {QStringLiteral("BEFORE"), QStringLiteral("AFTER")});
}

int Tool::send(const QStringList& words) {
  const QString& file = words[1];
  scan();
  const Image image = loaded(loadSendFile(session_, file), file, QStringLiteral("file"));
  ProgressBar bar(io_, static_cast<int>(image.size()));
  const SignalCancel interrupts(cancel_);
  if (const orva::Status sent = HID_send_file(session_, image, &bar, &cancel_); !sent) {
    if (sent.error().fault() == Fault::NoTarget) fail(Fault::NoTarget, QStringLiteral("no horn present"));
    if (sent.error().fault() == Fault::Cancelled) fail(Fault::Cancelled, sent.message());
    fail(Fault::Device, QStringLiteral("the transfer did not complete: %1").arg(sent.message()));
  }
  bar.finish();
  out(QStringLiteral("Sent %1 bytes.\n").arg(image.size()));
  return kOk;
}

int Tool::recover(const QStringList&) {
  scan();
  const SignalCancel interrupts(cancel_);
  const HidDeviceInfo horn = session_.DeviceList[static_cast<std::size_t>(session_.SelDevice)].info;
  QElapsedTimer clock;
  clock.start();
  HornOutcome outcome = recoverJob(session_, &cancel_);
  note(outcome, QStringLiteral("recover"), horn, clock.elapsed());
  return reportOne(outcome);
}

int Tool::channel(const QStringList& words) {
  const QString& which = words[1];
  const QString& state = words[2];
  if (which != QLatin1String("0") && which != QLatin1String("1"))
    fail(Fault::Input, QStringLiteral("bad channel '%1': use 0 or 1").arg(which));
  if (state != QLatin1String("on") && state != QLatin1String("off"))
    fail(Fault::Input, QStringLiteral("bad channel state '%1': use on or off").arg(state));
  scan();
  if (const orva::Status sent = switchChannel(session_, which.toInt(), state == QLatin1String("on")); !sent)
    fail(Fault::Device, QStringLiteral("the command could not be sent: %1").arg(sent.message()));
  return kOk;
}

int Tool::loader(const QStringList& words) {
  const QString& what = words[1];
  if (what != QLatin1String("call") && what != QLatin1String("jump"))
    fail(Fault::Input, QStringLiteral("bad loader command '%1': use call or jump").arg(what));
  scan();
  const orva::Status sent = what == QLatin1String("call") ? callLoader(session_) : jumpLoader(session_);
  if (!sent) fail(Fault::Device, QStringLiteral("the command could not be sent: %1").arg(sent.message()));
  return kOk;
}

int Tool::bus(const QStringList& words) {
  const QString& what = words[1];
  const QString& port = words[2];
  if (what == QLatin1String("scan")) {
    if (parser_.isSet(QStringLiteral("device"))) fail(Fault::Input, QStringLiteral("--device does not go with 'bus scan'"));
    return busScan(parser_, io_, port, cancel_, json_);
  }
  if (what != QLatin1String("check")) fail(Fault::Input, QStringLiteral("bad bus command '%1': use check or scan").arg(what));
  // The settings not given come from the horn on USB, when one is present.
  std::optional<HornLine> horn;
  HornOutcome usb;  // what the horn on USB told, for the record
  QElapsedTimer clock;
  clock.start();
  if (!busLineGiven(parser_)) {
    try {
      scan();
    } catch (const Error& e) {
      if (e.fault() != Fault::NoTarget || parser_.isSet(QStringLiteral("device"))) throw;
    }
    if (session_.DeviceFound) {
      usb = infoJob(session_);
      if (usb.status != kOk)
        throw Error(QStringLiteral("the horn on USB did not tell its settings (give --address, --baud, --parity and "
                                   "--stop): %1")
                        .arg(usb.error),
                    usb.fault);
      horn = HornLine{session_.DevAddress, session_.BaudRate, session_.Parity, session_.StopBit};
    }
  }
  const BusCheckOutcome checked = busCheck(parser_, io_, port, horn, json_);
  // The record names the horn on USB when the settings came from it, and
  // otherwise only the port.
  HidDeviceInfo where;
  if (horn) where = session_.DeviceList[static_cast<std::size_t>(session_.SelDevice)].info;
  else where.path = port;
  noteBusCheck(usb, checked, where, clock.elapsed());
  return checked.status;
}

void Tool::noteBusCheck(HornOutcome horn, const BusCheckOutcome& checked, const HidDeviceInfo& where,
                        qint64 milliseconds) {
  horn.status = checked.status;
  horn.error = checked.error;
  horn.result = checked.json.value(QStringLiteral("result")).toString();
  if (horn.result.isEmpty()) horn.result = checked.status == kOk ? QStringLiteral("answered") : QStringLiteral("failed");
  horn.shown = false;
  note(horn, QStringLiteral("bus-check"), where, milliseconds);
  sayRecordWarnings();
}

int Tool::wait(const QStringList&) {
  const double seconds = secondsOf(parser_, 30);
  // The same scan as the window's, on every change of the HID devices.
  QEventLoop loop;
  bool found = false;
  QObject::connect(&controller_, &HidController::deviceChange, &loop, [&] {
    if (session_.GetHidCtlDevice()) {
      found = true;
      loop.quit();
    }
  });
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  if (!found) fail(Fault::NoTarget, QStringLiteral("no horn appeared within %1 s").arg(seconds));
  out(terminalText(session_.DeviceList[static_cast<std::size_t>(session_.SelDevice)].text) + QLatin1Char('\n'));
  return kOk;
}

namespace {

// A cell of the CSV: quoted when it must be; a text that a spreadsheet would
// take for a formula starts with a quote mark.
QString csvCell(const QString& value, bool integer) {
  QString v = value;
  if (!integer && !v.isEmpty() && QStringLiteral("=+-@\t\r").contains(v[0])) v.prepend(QLatin1Char('\''));
  if (v.contains(QLatin1Char(',')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n')) ||
      v.contains(QLatin1Char('\r'))) {
    v.replace(QLatin1String("\""), QLatin1String("\"\""));
    v = QLatin1Char('"') + v + QLatin1Char('"');
  }
  return v;
}

QString orDash(const QString& text) { return text.isEmpty() ? QStringLiteral("--") : text; }

}  // namespace

int Tool::history(const QStringList&) {
  if (!recorder_) fail(Fault::Input, QStringLiteral("no record is kept (%1=off)").arg(QLatin1String(record::kLocalVariable)));
  record::Filter filter;
  const auto value = [this](const char* name) { return parser_.value(QLatin1String(name)); };
  filter.serial = value("serial");
  filter.station = value("station");
  filter.result = value("result");
  filter.operation = value("operation");
  for (const char* name : {"since", "until"}) {
    if (!parser_.isSet(QLatin1String(name))) continue;
    const QString t = record::timeOf(value(name), qstrcmp(name, "until") == 0);
    if (t.isEmpty())
      fail(Fault::Input, QStringLiteral("bad value '%1' for --%2: a date (2026-12-01) or a UTC time (2026-12-01T10:00:00Z)")
                             .arg(value(name), QLatin1String(name)));
    (qstrcmp(name, "since") == 0 ? filter.since : filter.until) = t;
  }
  if (json_ && parser_.isSet(QStringLiteral("csv"))) fail(Fault::Input, QStringLiteral("--json and --csv do not go together"));
  const std::vector<record::Entry> entries = recorder_->history(filter, parser_.isSet(QStringLiteral("shared"))).value();

  if (json_) {
    QJsonArray list;
    for (const record::Entry& e : entries) {
      QJsonObject o;
      for (const record::Column& c : record::columns()) {
        const QString v = c.get(e);
        o.insert(QLatin1String(c.name), c.integer ? QJsonValue(v.toLongLong()) : QJsonValue(v));
      }
      list.append(o);
    }
    out(QString::fromUtf8(QJsonDocument(QJsonObject{{"records", list}}).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    return kOk;
  }
  if (parser_.isSet(QStringLiteral("csv"))) {
    QStringList lines;
    QStringList header;
    for (const record::Column& c : record::columns()) header << QLatin1String(c.name);
    lines << header.join(QLatin1Char(','));
    for (const record::Entry& e : entries) {
      QStringList cells;
      for (const record::Column& c : record::columns()) cells << csvCell(c.get(e), c.integer);
      lines << cells.join(QLatin1Char(','));
    }
    out(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    return kOk;
  }
  // Texts from horns and other stations: shown escaped, never as terminal
  // controls.
  std::vector<QStringList> rows;
  rows.push_back({QStringLiteral("TIME (UTC)"), QStringLiteral("STATION"), QStringLiteral("OPERATOR"),
                  QStringLiteral("SERIAL"), QStringLiteral("OPERATION"), QStringLiteral("FIRMWARE"),
                  QStringLiteral("SETTINGS"), QStringLiteral("FILE"), QStringLiteral("RESULT")});
  for (const record::Entry& e : entries) {
    const QString firmware = e.firmwareBefore == e.firmwareAfter || e.firmwareBefore.isEmpty() || e.firmwareAfter.isEmpty()
                                 ? orDash(e.firmwareAfter.isEmpty() ? e.firmwareBefore : e.firmwareAfter)
                                 : e.firmwareBefore + QStringLiteral(" -> ") + e.firmwareAfter;
    const QString settings = e.settingsBefore == e.settingsAfter || e.settingsBefore.isEmpty() || e.settingsAfter.isEmpty()
                                 ? orDash(e.settingsAfter.isEmpty() ? e.settingsBefore : e.settingsAfter)
                                 : e.settingsBefore + QStringLiteral(" -> ") + e.settingsAfter;
    const QString file = e.fileName.isEmpty() ? QStringLiteral("--")
                                              : QStringLiteral("%1 (%2 B, sha256 %3)").arg(e.fileName).arg(e.fileSize).arg(e.fileSha256.left(12));
    rows.push_back({e.at.left(19).replace(QLatin1Char('T'), QLatin1Char(' ')), terminalText(e.station),
                    terminalText(e.operatorName), terminalText(orDash(e.serial)), e.operation, terminalText(firmware),
                    terminalText(settings), terminalText(file),
                    terminalText(e.error.isEmpty() ? e.result : e.result + QStringLiteral(": ") + e.error)});
  }
  out(tableText(rows));
  return kOk;
}

int Tool::sync(const QStringList&) {
  if (!recorder_) fail(Fault::Input, QStringLiteral("no record is kept (%1=off)").arg(QLatin1String(record::kLocalVariable)));
  const int sent = recorder_->sendUnsent().value();
  out(QStringLiteral("%1 record%2 sent to the shared record.\n").arg(sent).arg(sent == 1 ? QString() : QStringLiteral("s")));
  return kOk;
}

}  // namespace orva::cli
