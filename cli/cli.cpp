#include "cli/cli.h"

#include "link/backend.h"
#include "transfer/block_transfer.h"
#include "commands/configure.h"
#include "commands/device_info.h"
#include "link/errors.h"
#include "link/files.h"
#include "transfer/image.h"
#include "commands/one_way.h"
#include "sim/options.h"
#include "cli/progress.h"
#include "transfer/service_key.h"
#include "transfer/verified_update.h"
#include "link/roster.h"
#include "link/thread_post.h"
#include "link/session.h"
#include "link/trace.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace orva::cli {

namespace {

// A failure with its exit status and one line for standard error.
struct Failure {
  int status;
  QString message;
};

[[noreturn]] void fail(int status, const QString& message) { throw Failure{status, message}; }

void out(const QString& text) {
  writeText(stdout, text);
  std::fflush(stdout);
}

// One line on standard error, whatever the message holds.
void errorLine(const QString& message) {
  writeText(stderr, QStringLiteral("orva-usb: ") + terminalText(message) + QLatin1Char('\n'));
  std::fflush(stderr);
}

QString noHornText() {
  return QStringLiteral("no horn found (USB vendor ID %1, product ID FF21)").arg(Session::hex4(settings::TargetVendorId));
}

QString parityName(std::int32_t code) {
  const auto word = protocol::parityWord(code);
  return QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()));
}

QString hornName() { return deviceCaption(InformationReply::Outcome::Horn).trimmed(); }

QString typeByte(const Session& s) {
  return QStringLiteral("%1").arg(s.ReadBuf[protocol::kDeviceTypeAt], 2, 16, QLatin1Char('0')).toUpper();
}

// The service key: typed at the terminal without echo, or from
// ORVA_SERVICE_KEY when standard input is not a terminal.
#ifdef _WIN32
QString readServiceKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved)) return qEnvironmentVariable("ORVA_SERVICE_KEY");
  writeText(stderr, QStringLiteral("Service key: "));
  std::fflush(stderr);
  // Line input without echo; read as UTF-16, so the console's code page
  // does not matter.
  SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
  wchar_t line[256] = {};
  DWORD got = 0;
  const bool ok = ReadConsoleW(input, line, 255, &got, nullptr) != 0;
  SetConsoleMode(input, saved);
  writeText(stderr, QStringLiteral("\n"));
  if (!ok) return {};
  QString key = QString::fromWCharArray(line, static_cast<qsizetype>(got));
  while (key.endsWith(QLatin1Char('\n')) || key.endsWith(QLatin1Char('\r'))) key.chop(1);
  return key;
}
#else
QString readServiceKey() {
  if (::isatty(STDIN_FILENO) == 1) {
    std::fputs("Service key: ", stderr);
    std::fflush(stderr);
    termios saved{};
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
      termios quiet = saved;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, stdin) != nullptr;
    if (haveTerminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    if (!got) return {};
    QString key = QString::fromLocal8Bit(line);
    while (key.endsWith(QLatin1Char('\n')) || key.endsWith(QLatin1Char('\r'))) key.chop(1);
    return key;
  }
  return qEnvironmentVariable("ORVA_SERVICE_KEY");
}
#endif

// The loader an update uses: --loader, or the first one found from the
// current directory on. Fails when there is none.
QString loaderOf(const QCommandLineParser& parser) {
  if (parser.isSet(QStringLiteral("loader"))) return parser.value(QStringLiteral("loader"));
  const LoaderLookup lookup = findLoader(QDir::currentPath());
  if (lookup.path.isEmpty()) throw Error(loaderMissingMessage(lookup));
  return lookup.path;
}

// --timeout S: seconds, 0 to 86400.
double secondsOf(const QCommandLineParser& parser, double fallback) {
  if (!parser.isSet(QStringLiteral("timeout"))) return fallback;
  bool ok = false;
  const double seconds = parser.value(QStringLiteral("timeout")).toDouble(&ok);
  // Written so that NaN fails too.
  if (!ok || !std::isfinite(seconds) || !(seconds >= 0 && seconds <= 86400))
    fail(kBadUsage, QStringLiteral("bad value '%1' for --timeout: seconds, 0 to 86400").arg(parser.value(QStringLiteral("timeout"))));
  return seconds;
}

// ---- one horn's share of a command: runs on any thread, with that horn's
// own session ----

// What one horn's share of a command came to.
struct HornOutcome {
  int status = kOk;
  QString error;     // status != 0: why, one line
  QString warning;   // status 0, but to be said on standard error
  QString result;    // a word for the summary table and JSON: "ok", "updated", "failed", ...
  bool shown = false;  // json and text below are filled in
  QJsonObject json;  // the command's object for this horn
  QString text;      // the command's text for this horn alone
  QStringList row;   // its columns in the summary table, between the horn and its result
};

// Runs a horn's share, turning a Failure into the outcome.
template <typename Job>
HornOutcome runJob(Job&& job) {
  HornOutcome outcome;
  try {
    job(outcome);
  } catch (const Failure& f) {
    outcome.status = f.status;
    outcome.error = f.message;
  } catch (const Error& e) {
    outcome.status = kBadUsage;
    outcome.error = e.message();
  }
  if (outcome.status != kOk && outcome.result.isEmpty()) outcome.result = QStringLiteral("failed");
  if (outcome.result.isEmpty()) outcome.result = QStringLiteral("ok");
  return outcome;
}

InformationReply askInformation(Session& s) {
  const InformationReply reply = GetDeviceInfomation(s);
  switch (reply.outcome) {
    case InformationReply::Outcome::Horn:
      return reply;
    case InformationReply::Outcome::NoTarget:
      fail(kNoTarget, QStringLiteral("no horn present"));
    case InformationReply::Outcome::NoReply:
      fail(kDeviceFailed, QStringLiteral("the horn did not answer: %1").arg(s.LastError));
    case InformationReply::Outcome::ShortReply:
      fail(kDeviceFailed, QStringLiteral("the horn's reply is too short: %1 bytes, the settings need %2")
                              .arg(s.Readed)
                              .arg(kInformationReplyLength));
    case InformationReply::Outcome::WrongSignature:
      fail(kDeviceFailed, QStringLiteral("the device's reply lacks the horn family's signature; ignored"));
    case InformationReply::Outcome::UnknownDevice:
      fail(kDeviceFailed, QStringLiteral("%1(%2): the device reports type %3, not a horn")
                              .arg(deviceCaption(InformationReply::Outcome::UnknownDevice), kUnknownFirmwareText)
                              .arg(typeByte(s)));
  }
  fail(kDeviceFailed, QStringLiteral("unexpected reply"));
}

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
                     {"summary", configurationSummary(s)}};
}

QString settingsText(const Session& s, const InformationReply& reply) {
  return QStringLiteral("Device:      %7\n"
                        "Firmware:    %1\n"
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
      .arg(configurationSummary(s))
      .arg(hornName());
}

HornOutcome infoJob(Session& s) {
  return runJob([&](HornOutcome& o) {
    const InformationReply reply = askInformation(s);
    o.json = settingsJson(s, reply);
    o.text = settingsText(s, reply);
    o.row = {firmwareVersion(reply.firmwareMajor, reply.firmwareMinor), configurationSummary(s)};
    o.shown = true;
  });
}

// The settings 'set' was given; those not given keep what each horn holds.
struct SetRequest {
  bool address = false, baud = false, parity = false, stop = false;
  Configuration values;
};

HornOutcome setJob(Session& s, const SetRequest& r) {
  return runJob([&](HornOutcome& o) {
    askInformation(s);  // what the horn holds now, for the settings not given
    Configuration wanted = r.values;
    if (!r.address) {
      wanted.address = s.DevAddress;
      if (wanted.address < kMinAddress || wanted.address > kMaxAddress)
        fail(kBadUsage, QStringLiteral("the horn reports address %1, outside 1 ~ 247; give --address").arg(wanted.address));
    }
    if (!r.baud) {
      wanted.baudRate = s.BaudRate;
      if (wanted.baudRate <= 0) fail(kBadUsage, QStringLiteral("the horn reports baud rate %1; give --baud").arg(wanted.baudRate));
    }
    if (!r.parity) wanted.parity = protocol::parityFromCaption(protocol::parityCaption(s.Parity));
    if (!r.stop) wanted.stopBit = protocol::stopBitsCode(protocol::stopBits(s.StopBit));
    const QJsonObject requested{{"address", wanted.address},
                                {"baud_rate", wanted.baudRate},
                                {"parity", parityName(wanted.parity)},
                                {"stop_bits", protocol::stopBits(wanted.stopBit)}};

    switch (configure(s, wanted)) {
      case ConfigureOutcome::Sent:
        break;
      case ConfigureOutcome::NoTarget:
        fail(kDeviceFailed, QStringLiteral("the horn was gone before the settings could be sent; nothing was sent"));
      case ConfigureOutcome::AddressOutOfRange:
        fail(kBadUsage, kAddressRangeError);
      case ConfigureOutcome::BaudOutOfRange:
        fail(kBadUsage, kBaudRateError);
      case ConfigureOutcome::SendFailed:
        fail(kDeviceFailed, QStringLiteral("the settings could not be sent: %1").arg(s.LastError));
    }
    InformationReply reply;
    try {
      reply = askInformation(s);
    } catch (const Failure& f) {
      fail(f.status, QStringLiteral("the settings were sent, but the read-back failed: %1").arg(f.message));
    }
    const QJsonObject now = settingsJson(s, reply);
    bool matches = true;
    for (auto it = requested.begin(); it != requested.end(); ++it) matches = matches && now.value(it.key()) == it.value();

    o.json = QJsonObject{{"requested", requested}, {"device", now}, {"matches", matches}};
    o.text = settingsText(s, reply);
    o.row = {firmwareVersion(reply.firmwareMajor, reply.firmwareMinor), configurationSummary(s)};
    o.shown = true;
    if (!matches) {
      o.result = QStringLiteral("differs");
      fail(kDeviceFailed, QStringLiteral("the horn holds %1, not what was asked").arg(configurationSummary(s)));
    }
  });
}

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
    case VerifiedUpdate::Result::Failed:
      break;
  }
  return QStringLiteral("failed");
}

// The firmware image in the session's FileBuf to its horn, and the wait for
// the horn to come back.
HornOutcome updateJob(Session& s, Roster& roster, const HornIdentity& who, const UpdateSettings& settings,
                      UpdateObserver* observer) {
  return runJob([&](HornOutcome& o) {
    const VerifiedUpdate u = updateAndVerify(s, roster, who, settings, observer);
    o.result = resultWord(u.result);
    // The device as it last answered: the horn, another type, or nothing.
    QJsonValue device;
    if (u.otherDevice) device = deviceCaption(InformationReply::Outcome::UnknownDevice).trimmed();
    else if (u.after || u.before) device = hornName();
    o.json = QJsonObject{{"device", device},
                         {"firmware_before", versionJson(u.before)},
                         {"firmware_after", versionJson(u.after)},
                         {"bytes", u.bytes},
                         {"seconds", std::round(u.seconds * 1000) / 1000},
                         {"result", o.result}};
    if (!u.ok()) o.json.insert("error", u.error);
    o.row = {versionText(u.before), versionText(u.after)};
    o.shown = true;
    if (u.jumped)
      o.text = QStringLiteral("Firmware image of %1 bytes sent; \"Jump Loader\" sent.\n").arg(u.bytes);
    switch (u.result) {
      case VerifiedUpdate::Result::Updated:
        o.text += QStringLiteral("Firmware: %1 -> %2\n").arg(versionText(u.before), versionText(u.after));
        break;
      case VerifiedUpdate::Result::Unchanged:
        o.text += QStringLiteral("Firmware: %1 -> %2\n").arg(versionText(u.before), versionText(u.after));
        o.warning = QStringLiteral("warning: the horn came back with firmware %1, the version it had before: "
                                   "it may have rejected the image")
                        .arg(versionText(u.after));
        break;
      case VerifiedUpdate::Result::Sent:
        o.text += QStringLiteral("Firmware: %1 before; the horn's return was not waited for (--no-wait)\n")
                      .arg(versionText(u.before));
        break;
      case VerifiedUpdate::Result::Failed:
        if (u.stage == VerifiedUpdate::Stage::Before && !s.targetReady()) fail(kNoTarget, u.error);
        if (u.stage == VerifiedUpdate::Stage::Transfer && u.transfer == TransferResult::Outcome::NoTarget)
          fail(kNoTarget, QStringLiteral("no horn present"));
        fail(kDeviceFailed, u.error);
    }
  });
}

// ---- the command line's jobs ----

class Tool {
 public:
  Tool(HidController& controller, const QCommandLineParser& parser)
      : controller_(controller),
        session_(controller),
        parser_(parser),
        json_(parser.isSet(QStringLiteral("json"))),
        all_(parser.isSet(QStringLiteral("all"))) {}

  Session& session() { return session_; }

  // Each handler gets the command's words, the command's name first.
  int list(const QStringList& words);
  int info(const QStringList& words);
  int set(const QStringList& words);
  int update(const QStringList& words);
  int send(const QStringList& words);
  int channel(const QStringList& words);
  int loader(const QStringList& words);
  int wait(const QStringList& words);

 private:
  // One horn of --all.
  struct Horn {
    QString selector;
    QString path;
    HornIdentity identity;
    std::unique_ptr<Session> session;  // null when the horn cannot take commands
    HornOutcome outcome;
  };
  using Job = std::function<HornOutcome(Horn& horn, int index)>;

  void scan();
  std::optional<QString> selectorOf(int entryIndex) const;
  // Scans, and gives every horn found a session of its own with its device
  // opened. Fails when there is none.
  std::vector<Horn> scanAll();
  // Runs job on every horn that can take commands, each in its own thread,
  // all at once; this thread runs its event loop meanwhile.
  void runAll(std::vector<Horn>& horns, const Job& job);
  // Prints the horns' outcomes (the summary table or {"horns": [...]}),
  // their warnings and errors; returns the worst status.
  int reportAll(const std::vector<Horn>& horns, const QStringList& columns);
  // A single horn's outcome: prints it, then fails when it failed.
  int reportOne(const HornOutcome& outcome);

  HidController& controller_;
  Session session_;
  const QCommandLineParser& parser_;
  bool json_;
  bool all_;
};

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
    if (chosen < 0) fail(kNoTarget, QStringLiteral("no horn matches --device %1 (see 'orva-usb list')").arg(wanted));
    session_.selectTarget(chosen);
  }
  if (!session_.DeviceFound) fail(kNoTarget, noHornText());
  if (const TargetProblem problem = session_.targetProblem(); !problem.isEmpty()) fail(kDeviceFailed, problem.detail);
}

std::vector<Tool::Horn> Tool::scanAll() {
  if (!session_.GetHidCtlDevice()) fail(kNoTarget, noHornText());
  std::vector<Horn> horns;
  for (int i = 0; i < static_cast<int>(session_.DeviceList.size()); ++i) {
    const DeviceEntry& e = session_.DeviceList[static_cast<std::size_t>(i)];
    if (!e.target) continue;
    Horn h;
    h.selector = *selectorOf(i);
    h.path = e.info.path;
    h.identity = identify(session_.DeviceList, i);
    // Opened here, on the controller's thread; the scan left only the last
    // horn open.
    DeviceEntry entry = e;
    if (entry.device) {
      if (const QString error = entry.device->open(); !error.isEmpty()) {
        entry.openError = error;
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

void Tool::runAll(std::vector<Horn>& horns, const Job& job) {
  QEventLoop loop;
  ThreadPost toLoop(&loop);
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  for (const Horn& h : horns)
    if (h.session) ++running;
  for (int i = 0; i < static_cast<int>(horns.size()); ++i) {
    Horn& h = horns[static_cast<std::size_t>(i)];
    if (!h.session) continue;
    threads.emplace_back([&h, i, &job, &running, &loop, &toLoop] {
      h.outcome = job(h, i);
      if (--running == 0) toLoop.post([&loop] { loop.quit(); });
    });
  }
  // Scans for the jobs and the bus's own events run here meanwhile; every
  // job's waits are bounded, so this ends.
  if (!threads.empty()) loop.exec();
  for (std::thread& t : threads) t.join();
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
    out(QJsonDocument(QJsonObject{{"horns", list}}).toJson(QJsonDocument::Compact) + '\n');
  } else {
    std::vector<QStringList> rows;
    rows.push_back(QStringList{QStringLiteral("HORN"), QStringLiteral("DEVICE")} + columns + QStringList{QStringLiteral("RESULT")});
    for (const Horn& h : horns) {
      QStringList row{h.selector, h.path};
      for (int c = 0; c < columns.size(); ++c) row << h.outcome.row.value(c, QStringLiteral("--"));
      row << (h.outcome.status == kOk ? h.outcome.result : h.outcome.result + QStringLiteral(": ") + h.outcome.error);
      rows.push_back(row);
    }
    std::vector<qsizetype> width(static_cast<std::size_t>(rows.front().size()), 0);
    for (const QStringList& row : rows)
      for (int c = 0; c < row.size(); ++c) width[static_cast<std::size_t>(c)] = std::max(width[static_cast<std::size_t>(c)], row[c].size());
    QString table;
    for (const QStringList& row : rows) {
      QString line;
      for (int c = 0; c < row.size(); ++c)
        line += c + 1 < row.size() ? row[c].leftJustified(width[static_cast<std::size_t>(c)] + 2) : row[c];
      table += line + QLatin1Char('\n');
    }
    out(table);
  }
  for (const Horn& h : horns) {
    const QString who = QStringLiteral("horn %1 (%2): ").arg(h.selector, h.path);
    if (!h.outcome.warning.isEmpty()) errorLine(who + h.outcome.warning);
    if (h.outcome.status != kOk) errorLine(who + h.outcome.error);
  }
  return worst;
}

int Tool::reportOne(const HornOutcome& outcome) {
  if (outcome.shown) {
    if (json_) out(QJsonDocument(outcome.json).toJson(QJsonDocument::Compact) + '\n');
    else out(outcome.text);
  }
  if (!outcome.warning.isEmpty()) errorLine(outcome.warning);
  if (outcome.status != kOk) fail(outcome.status, outcome.error);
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
    text += (inUse ? QStringLiteral("* ") : QStringLiteral("  ")) + e.text;
    if (selector) text += QStringLiteral("  [--device %1 | %2]").arg(*selector, e.info.path);
    if (!e.openError.isEmpty()) text += QStringLiteral("  (cannot open: %1)").arg(e.openError);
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
  if (json_) out(QJsonDocument(QJsonObject{{"devices", devices}}).toJson(QJsonDocument::Compact) + '\n');
  else out(text);
  if (!session_.DeviceFound) fail(kNoTarget, noHornText());
  return kOk;
}

int Tool::info(const QStringList&) {
  if (!all_) {
    scan();
    return reportOne(infoJob(session_));
  }
  std::vector<Horn> horns = scanAll();
  runAll(horns, [](Horn& h, int) { return infoJob(*h.session); });
  return reportAll(horns, {QStringLiteral("FIRMWARE"), QStringLiteral("MODBUS RTU")});
}

int Tool::set(const QStringList&) {
  const auto given = [this](const char* name) { return parser_.isSet(QLatin1String(name)); };
  const auto value = [this](const char* name) { return parser_.value(QLatin1String(name)); };
  if (!given("address") && !given("baud") && !given("parity") && !given("stop"))
    fail(kBadUsage, QStringLiteral("'set' needs at least one of --address, --baud, --parity, --stop"));
  if (given("parity") && !protocol::parityFromWord(value("parity").toStdString()))
    fail(kBadUsage, QStringLiteral("bad value '%1' for --parity: use none, even or odd").arg(value("parity")));
  if (given("stop") && value("stop") != QLatin1String("1") && value("stop") != QLatin1String("2"))
    fail(kBadUsage, QStringLiteral("bad value '%1' for --stop: use 1 or 2").arg(value("stop")));
  // The values are checked as the window checks them, before anything is sent.
  SetRequest request;
  request.address = given("address");
  request.baud = given("baud");
  request.parity = given("parity");
  request.stop = given("stop");
  if (request.address) {
    request.values.address = StrToInt(value("address"));
    if (request.values.address < kMinAddress || request.values.address > kMaxAddress) fail(kBadUsage, kAddressRangeError);
  }
  if (request.baud) {
    request.values.baudRate = StrToInt(value("baud"));
    if (request.values.baudRate <= 0) fail(kBadUsage, kBaudRateError);
  }
  if (request.parity) request.values.parity = *protocol::parityFromWord(value("parity").toStdString());
  if (request.stop) request.values.stopBit = protocol::stopBitsCode(value("stop").toInt());

  if (!all_) {
    scan();
    return reportOne(setJob(session_, request));
  }
  std::vector<Horn> horns = scanAll();
  runAll(horns, [&request](Horn& h, int) { return setJob(*h.session, request); });
  return reportAll(horns, {QStringLiteral("FIRMWARE"), QStringLiteral("MODBUS RTU")});
}

int Tool::update(const QStringList& words) {
  const QString& firmware = words[1];
  UpdateSettings settings;
  settings.wait = !parser_.isSet(QStringLiteral("no-wait"));
  settings.timeoutSeconds = secondsOf(parser_, kDefaultReturnTimeoutSeconds);
  if (all_) {
    if (!session_.GetHidCtlDevice()) fail(kNoTarget, noHornText());
  } else {
    scan();
  }
  const QString key = readServiceKey();
  if (key.isEmpty())
    fail(kBadUsage, QStringLiteral("no service key: type it at the prompt, or set ORVA_SERVICE_KEY when not on a terminal"));
  if (!serviceKeyMatches(key)) fail(kBadUsage, QStringLiteral("wrong service key"));

  const QString loader = loaderOf(parser_);
  if (const FileLoad load = loadLoader(session_, loader); load != FileLoad::Loaded)
    fail(kBadUsage, fileLoadMessage(load, loader, true));
  if (const FileLoad load = loadFirmware(session_, firmware); load != FileLoad::Loaded)
    fail(kBadUsage, fileLoadMessage(load, firmware));

  Roster roster(controller_);
  if (!all_) {
    const HornIdentity who = identify(session_.DeviceList, session_.SelDevice);
    HornOutcome outcome;
    {
      ProgressBar bar(session_.FLen);
      outcome = updateJob(session_, roster, who, settings, &bar);
    }
    return reportOne(outcome);
  }

  std::vector<Horn> horns = scanAll();
  QStringList labels;
  for (const Horn& h : horns) labels << QStringLiteral("horn %1 (%2)").arg(h.selector, h.path);
  const auto image = std::span<const std::uint8_t>(session_.FileBuf.data(), static_cast<std::size_t>(session_.FLen));
  {
    ProgressBoard board(labels, session_.FLen);
    runAll(horns, [&](Horn& h, int i) {
      // Each horn's session gets its own copy of the image.
      h.session->FileBuf.assign(image.begin(), image.end());
      h.session->FLen = static_cast<std::int32_t>(image.size());
      return updateJob(*h.session, roster, h.identity, settings, board.line(i));
    });
    for (int i = 0; i < static_cast<int>(horns.size()); ++i) board.settle(i, horns[static_cast<std::size_t>(i)].outcome.result);
  }
  return reportAll(horns, {QStringLiteral("BEFORE"), QStringLiteral("AFTER")});
}

int Tool::send(const QStringList& words) {
  const QString& file = words[1];
  scan();
  if (const FileLoad load = loadSendFile(session_, file); load != FileLoad::Loaded)
    fail(kBadUsage, fileLoadMessage(load, file));
  ProgressBar bar(session_.FLen);
  const TransferResult result = HID_send_file(session_, &bar);
  if (result.outcome == TransferResult::Outcome::NoTarget) fail(kNoTarget, QStringLiteral("no horn present"));
  if (!result.ok()) fail(kDeviceFailed, QStringLiteral("the transfer did not complete: %1").arg(result.error));
  bar.finish();
  out(QStringLiteral("Sent %1 bytes.\n").arg(session_.FLen));
  return kOk;
}

int Tool::channel(const QStringList& words) {
  const QString& which = words[1];
  const QString& state = words[2];
  if (which != QLatin1String("0") && which != QLatin1String("1"))
    fail(kBadUsage, QStringLiteral("bad channel '%1': use 0 or 1").arg(which));
  if (state != QLatin1String("on") && state != QLatin1String("off"))
    fail(kBadUsage, QStringLiteral("bad channel state '%1': use on or off").arg(state));
  scan();
  if (!switchChannel(session_, which.toInt(), state == QLatin1String("on")))
    fail(kDeviceFailed, QStringLiteral("the command could not be sent: %1").arg(session_.LastError));
  return kOk;
}

int Tool::loader(const QStringList& words) {
  const QString& what = words[1];
  if (what != QLatin1String("call") && what != QLatin1String("jump"))
    fail(kBadUsage, QStringLiteral("bad loader command '%1': use call or jump").arg(what));
  scan();
  const bool sent = what == QLatin1String("call") ? callLoader(session_) : jumpLoader(session_);
  if (!sent) fail(kDeviceFailed, QStringLiteral("the command could not be sent: %1").arg(session_.LastError));
  return kOk;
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
  if (!found) fail(kNoTarget, QStringLiteral("no horn appeared within %1 s").arg(seconds));
  out(session_.DeviceList[static_cast<std::size_t>(session_.SelDevice)].text + QLatin1Char('\n'));
  return kOk;
}

// An option a command takes, and what it means there.
struct CommandOption {
  const char* name;
  const char* help;
};

// Every command, once: its options, its words, whether it speaks JSON, its
// handler and its line in --help. An option may go with several commands,
// with a meaning of its own for each.
struct CommandSpec {
  const char* name;
  std::vector<CommandOption> options;  // the command options it takes
  int words;                           // the command's name and its arguments
  bool json;
  int (Tool::*handler)(const QStringList& words);
  const char* usage;
  const char* help;
  bool takes(const QString& option) const {
    return std::any_of(options.begin(), options.end(), [&](const CommandOption& o) { return option == QLatin1String(o.name); });
  }
};

const char* const kAllHelp = "every horn present at once, one thread each";

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {"list", {}, 1, true, &Tool::list, "list", "every HID device present, the horns marked"},
      {"info", {{"all", kAllHelp}}, 1, true, &Tool::info, "info [--all]", "identity, firmware version and Modbus RTU settings"},
      {"set",
       {{"address", "Modbus slave address, 1 to 247"},
        {"baud", "baud rate"},
        {"parity", "none, even or odd"},
        {"stop", "stop bits, 1 or 2"},
        {"all", kAllHelp}},
       1, true, &Tool::set, "set [--address N] [--baud N] [--parity none|even|odd] [--stop 1|2] [--all]",
       "write settings (others keep what the horn holds), read them back"},
      {"update",
       {{"loader", "the loader file (default RunRAM_UpdateFW.bin here)"},
        {"timeout", "wait at most S seconds for the horn to come back (default 60)"},
        {"no-wait", "do not wait for the horn to come back"},
        {"all", kAllHelp}},
       2, true, &Tool::update, "update FIRMWARE [--loader FILE] [--timeout S | --no-wait] [--all]",
       "firmware update, then the horn's return with its new version; needs the service key "
       "(prompt, or ORVA_SERVICE_KEY)"},
      {"send", {}, 2, false, &Tool::send, "send FILE", "raw block transfer of a file"},
      {"channel", {}, 3, false, &Tool::channel, "channel 0|1 on|off", "switch channel LT0 or LT1"},
      {"loader", {}, 2, false, &Tool::loader, "loader call|jump", "\"Call Loader\" or \"Jump Loader\""},
      {"wait", {{"timeout", "give up after S seconds (default 30)"}}, 1, false, &Tool::wait, "wait [--timeout S]",
       "wait until a horn is present"},
  };
  return table;
}

// The value an option takes, for --help; none for a switch.
QString valueNameOf(const QString& option) {
  static const std::map<QString, QString> names = {
      {"address", "N"}, {"baud", "N"}, {"parity", "PARITY"}, {"stop", "N"}, {"loader", "FILE"}, {"timeout", "S"}};
  const auto it = names.find(option);
  return it == names.end() ? QString() : it->second;
}

// The command options, each once, with what it means for each command that
// takes it: "info, set, update: every horn ...".
QList<QCommandLineOption> commandOptions() {
  QStringList order;
  std::map<QString, std::vector<std::pair<QString, QStringList>>> meanings;  // option: (help, commands)
  for (const CommandSpec& c : commands()) {
    for (const CommandOption& o : c.options) {
      const QString name = QString::fromLatin1(o.name);
      const QString help = QString::fromLatin1(o.help);
      if (!order.contains(name)) order << name;
      auto& list = meanings[name];
      const auto same = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.first == help; });
      if (same == list.end()) list.push_back({help, {QString::fromLatin1(c.name)}});
      else same->second << QString::fromLatin1(c.name);
    }
  }
  QList<QCommandLineOption> options;
  for (const QString& name : order) {
    QStringList parts;
    for (const auto& [help, names] : meanings[name]) parts << QStringLiteral("%1: %2.").arg(names.join(QStringLiteral(", ")), help);
    options << QCommandLineOption(name, parts.join(QLatin1Char(' ')), valueNameOf(name));
  }
  return options;
}

QStringList jsonCommands() {
  QStringList speaking;
  for (const CommandSpec& c : commands())
    if (c.json) speaking << QString::fromLatin1(c.name);
  return speaking;
}

QString description() {
  QString text = QStringLiteral("Service tool for the ORVA alarm horn on USB.\n\nCommands:\n");
  for (const CommandSpec& c : commands()) {
    const QString usage = QString::fromLatin1(c.usage);
    text += usage.size() < 27 ? QStringLiteral("  %1%2\n").arg(usage.leftJustified(27), QString::fromLatin1(c.help))
                              : QStringLiteral("  %1\n  %2%3\n").arg(usage, QString(27, QLatin1Char(' ')),
                                                                     QString::fromLatin1(c.help));
  }
  text += QStringLiteral("\nExit status: 0 success, 1 the device failed or did not answer, 2 bad usage or input, "
                         "3 no horn present.");
  return text;
}

}  // namespace

int run(int argc, char** argv) {
  QStringList arguments = programArguments(argc, argv);
  // "--simulate" takes its options after "=" only.
  for (QString& a : arguments)
    if (a == QLatin1String("--simulate")) a = QStringLiteral("--simulate=");

  QCommandLineParser parser;
  parser.setApplicationDescription(description());
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do (see Commands)."), QStringLiteral("<command> [arguments]"));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
  const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
  parser.addOptions({
      help,
      version,
      {QStringLiteral("device"), QStringLiteral("Use this horn: a number or path from 'list'."), QStringLiteral("SELECTOR")},
      {QStringLiteral("simulate"), QStringLiteral("Use the simulated horn, with options KEY=VALUE,..."), QStringLiteral("OPTIONS")},
      {QStringLiteral("trace"), QStringLiteral("Record every report written and read in FILE."), QStringLiteral("FILE")},
      {QStringLiteral("json"),
       QStringLiteral("One JSON object on standard output (%1).").arg(jsonCommands().join(QStringLiteral(", ")))},
  });
  parser.addOptions(commandOptions());

  try {
    if (!parser.parse(arguments)) fail(kBadUsage, parser.errorText());
    if (parser.isSet(help)) {
      out(parser.helpText() + QStringLiteral("\nSimulation options (--simulate=KEY=VALUE,...):\n") + sim::optionsHelp());
      return kOk;
    }
    if (parser.isSet(version)) {
      out(QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
      return kOk;
    }

    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) fail(kBadUsage, QStringLiteral("no command given (see --help)"));
    const QString command = words[0];
    const auto known = std::find_if(commands().begin(), commands().end(),
                                    [&](const CommandSpec& c) { return command == QLatin1String(c.name); });
    if (known == commands().end()) fail(kBadUsage, QStringLiteral("unknown command '%1' (see --help)").arg(command));
    for (const QCommandLineOption& option : commandOptions())
      if (parser.isSet(option) && !known->takes(option.names().first()))
        fail(kBadUsage, QStringLiteral("--%1 does not go with '%2'").arg(option.names().first(), command));
    if (parser.isSet(QStringLiteral("json")) && !known->json) {
      const QStringList speaking = jsonCommands();
      fail(kBadUsage, QStringLiteral("--json goes with %1 and %2 only")
                          .arg(speaking.mid(0, speaking.size() - 1).join(QStringLiteral(", ")), speaking.last()));
    }
    const auto together = [&](const char* a, const char* b, const QString& why) {
      if (parser.isSet(QLatin1String(a)) && parser.isSet(QLatin1String(b)))
        fail(kBadUsage, QStringLiteral("--%1 and --%2 do not go together: %3").arg(QLatin1String(a), QLatin1String(b), why));
    };
    together("all", "device", QStringLiteral("--all works on every horn"));
    together("all", "trace", QStringLiteral("the trace records one horn's reports"));
    together("no-wait", "timeout", QStringLiteral("--timeout bounds the wait that --no-wait skips"));
    if (words.size() != known->words)
      fail(kBadUsage, QStringLiteral("wrong number of arguments for '%1' (see --help)").arg(command));

    BackendChoice backend;
    backend.simulate = parser.isSet(QStringLiteral("simulate"));
    backend.simulateOptions = parser.value(QStringLiteral("simulate"));
    QString error;
    // Outlives the Tool below, whose session holds the opened devices: they
    // close before the controller shuts the HID library down.
    auto controller = makeController(backend, &error);
    if (!controller) fail(kBadUsage, error);

    Trace trace;
    if (parser.isSet(QStringLiteral("trace"))) {
      // Opening the trace empties its file: never when it is one of the
      // files this command reads.
      const QString tracePath = parser.value(QStringLiteral("trace"));
      QStringList inputs;
      if (command == QLatin1String("update")) inputs << words[1] << loaderOf(parser);
      if (command == QLatin1String("send")) inputs << words[1];
      for (const QString& input : inputs)
        if (sameFile(tracePath, input))
          fail(kBadUsage, QStringLiteral("--trace names '%1', which this command reads; give the trace another file").arg(input));
      if (const QString traceError = trace.open(tracePath); !traceError.isEmpty()) fail(kBadUsage, traceError);
      trace.setErrorSink([](const QString& message) { errorLine(message); });
    }

    Tool tool(*controller, parser);
    if (trace.isOpen()) tool.session().setTrace(&trace);
    return (tool.*(known->handler))(words);
  } catch (const Failure& f) {
    errorLine(f.message);
    return f.status;
  } catch (const Error& e) {
    // Text that is not an integer, a file that cannot be read: bad input.
    errorLine(e.message());
    return kBadUsage;
  }
}

}  // namespace orva::cli
