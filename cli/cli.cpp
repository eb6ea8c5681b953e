#include "cli.h"

#include "backend.h"
#include "block_transfer.h"
#include "configure.h"
#include "device_info.h"
#include "errors.h"
#include "image.h"
#include "one_way.h"
#include "options.h"
#include "progress.h"
#include "service_key.h"
#include "session.h"
#include "trace.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <map>
#include <optional>

#include <termios.h>
#include <unistd.h>

namespace orva::cli {

namespace {

// A failure with its exit status and one line for standard error.
struct Failure {
  int status;
  QString message;
};

[[noreturn]] void fail(int status, const QString& message) { throw Failure{status, message}; }

void out(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
}

QString noHornText() {
  return QStringLiteral("no horn found (USB vendor ID %1, product ID FF21)").arg(Session::hex4(settings::TargetVendorId));
}

const char* const kDescription =
    "Service tool for the ORVA alarm horn on USB.\n"
    "\n"
    "Commands:\n"
    "  list                       every HID device present, the horns marked\n"
    "  info                       identity, firmware version and Modbus RTU settings\n"
    "  set [--address N] [--baud N] [--parity none|even|odd] [--stop 1|2]\n"
    "                             write settings (others keep what the horn holds), read them back\n"
    "  update FIRMWARE [--loader FILE]\n"
    "                             firmware update; needs the service key (prompt, or ORVA_SERVICE_KEY)\n"
    "  send FILE                  raw block transfer of a file\n"
    "  channel 0|1 on|off         switch channel LT0 or LT1\n"
    "  loader call|jump           \"Call Loader\" or \"Jump Loader\"\n"
    "  wait [--timeout S]         wait until a horn is present\n"
    "\n"
    "Exit status: 0 success, 1 the device failed or did not answer, 2 bad usage or input, 3 no horn present.";

// Which command takes which of the command options.
const std::map<QString, QStringList> kCommandOptions = {
    {QStringLiteral("list"), {}},
    {QStringLiteral("info"), {}},
    {QStringLiteral("set"), {QStringLiteral("address"), QStringLiteral("baud"), QStringLiteral("parity"), QStringLiteral("stop")}},
    {QStringLiteral("update"), {QStringLiteral("loader")}},
    {QStringLiteral("send"), {}},
    {QStringLiteral("channel"), {}},
    {QStringLiteral("loader"), {}},
    {QStringLiteral("wait"), {QStringLiteral("timeout")}},
};
const QStringList kAllCommandOptions = {QStringLiteral("address"), QStringLiteral("baud"), QStringLiteral("parity"),
                                        QStringLiteral("stop"),    QStringLiteral("loader"), QStringLiteral("timeout")};

// The window's texts for parity and stop bits, from the command line's words.
const std::map<QString, QString> kParityTexts = {
    {QStringLiteral("none"), QStringLiteral("None")},
    {QStringLiteral("even"), QStringLiteral("Even")},
    {QStringLiteral("odd"), QStringLiteral("Odd")},
};

QString parityName(std::int32_t code) {
  if (code == 0) return QStringLiteral("none");
  if (code == 1) return QStringLiteral("odd");
  return QStringLiteral("even");
}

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

class Tool {
 public:
  Tool(HidController& controller, const QCommandLineParser& parser)
      : controller_(controller), session_(controller), parser_(parser), json_(parser.isSet(QStringLiteral("json"))) {}

  Session& session() { return session_; }

  int list();
  int info();
  int set();
  int update(const QString& firmware);
  int send(const QString& file);
  int channel(const QString& which, const QString& state);
  int loader(const QString& what);
  int wait();

 private:
  void scan();
  std::optional<QString> selectorOf(int entryIndex) const;
  InformationReply askInformation();
  QJsonObject settingsJson(const InformationReply& reply) const;
  void printSettings(const InformationReply& reply) const;

  HidController& controller_;
  Session session_;
  const QCommandLineParser& parser_;
  bool json_;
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

int Tool::list() {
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

InformationReply Tool::askInformation() {
  const InformationReply reply = GetDeviceInfomation(session_);
  switch (reply.outcome) {
    case InformationReply::Outcome::Horn:
      return reply;
    case InformationReply::Outcome::NoTarget:
      fail(kNoTarget, QStringLiteral("no horn present"));
    case InformationReply::Outcome::NoReply:
      fail(kDeviceFailed, QStringLiteral("the horn did not answer: %1").arg(session_.LastError));
    case InformationReply::Outcome::ShortReply:
      fail(kDeviceFailed, QStringLiteral("the horn's reply is too short: %1 bytes, the settings need %2")
                              .arg(session_.Readed)
                              .arg(kInformationReplyLength));
    case InformationReply::Outcome::WrongSignature:
      fail(kDeviceFailed, QStringLiteral("the device's reply lacks the horn family's signature; ignored"));
    case InformationReply::Outcome::UnknownDevice:
      fail(kDeviceFailed, QStringLiteral("Unknow Device ?? (F/W Ver: --): the device reports type %1, not a horn")
                              .arg(QStringLiteral("%1").arg(session_.ReadBuf[5], 2, 16, QLatin1Char('0')).toUpper()));
  }
  fail(kDeviceFailed, QStringLiteral("unexpected reply"));
}

QJsonObject Tool::settingsJson(const InformationReply& reply) const {
  return QJsonObject{{"device", QStringLiteral("ORVA-Horn-MRTU, Alarm Horn")},
                     {"firmware", firmwareVersion(reply.firmwareMajor, reply.firmwareMinor)},
                     {"address", session_.DevAddress},
                     {"baud_rate", session_.BaudRate},
                     {"parity", parityName(session_.Parity)},
                     {"parity_code", session_.Parity},
                     {"data_bits", 8},
                     {"data_bits_code", session_.DataBit},
                     {"stop_bits", stopBits(session_.StopBit)},
                     {"stop_bits_code", session_.StopBit},
                     {"summary", configurationSummary(session_)}};
}

void Tool::printSettings(const InformationReply& reply) const {
  out(QStringLiteral("Device:      ORVA-Horn-MRTU, Alarm Horn\n"
                     "Firmware:    %1\n"
                     "Address:     %2\n"
                     "Baud rate:   %3\n"
                     "Parity:      %4\n"
                     "Data bits:   8\n"
                     "Stop bits:   %5\n"
                     "Modbus RTU:  %6\n")
          .arg(firmwareVersion(reply.firmwareMajor, reply.firmwareMinor))
          .arg(session_.DevAddress)
          .arg(session_.BaudRate)
          .arg(parityName(session_.Parity))
          .arg(stopBits(session_.StopBit))
          .arg(configurationSummary(session_)));
}

int Tool::info() {
  scan();
  const InformationReply reply = askInformation();
  if (json_) out(QJsonDocument(settingsJson(reply)).toJson(QJsonDocument::Compact) + '\n');
  else printSettings(reply);
  return kOk;
}

int Tool::set() {
  const auto given = [this](const char* name) { return parser_.isSet(QLatin1String(name)); };
  const auto value = [this](const char* name) { return parser_.value(QLatin1String(name)); };
  if (!given("address") && !given("baud") && !given("parity") && !given("stop"))
    fail(kBadUsage, QStringLiteral("'set' needs at least one of --address, --baud, --parity, --stop"));
  if (given("parity") && !kParityTexts.count(value("parity")))
    fail(kBadUsage, QStringLiteral("bad value '%1' for --parity: use none, even or odd").arg(value("parity")));
  if (given("stop") && value("stop") != QLatin1String("1") && value("stop") != QLatin1String("2"))
    fail(kBadUsage, QStringLiteral("bad value '%1' for --stop: use 1 or 2").arg(value("stop")));
  // The values are checked as the window checks them, before anything is sent.
  if (given("address")) {
    const std::int32_t address = StrToInt(value("address"));
    if (address < kMinAddress || address > kMaxAddress) fail(kBadUsage, kAddressRangeError);
  }
  if (given("baud")) StrToInt(value("baud"));

  scan();
  askInformation();  // what the horn holds now, for the settings not given
  ConfigurationText text;
  text.address = given("address") ? value("address") : QString::number(session_.DevAddress);
  text.baudRate = given("baud") ? value("baud") : QString::number(session_.BaudRate);
  text.parity = given("parity") ? kParityTexts.at(value("parity")) : kParityTexts.at(parityName(session_.Parity));
  text.stopBits = given("stop") ? value("stop") : QString::number(stopBits(session_.StopBit));
  const QJsonObject requested{{"address", StrToInt(text.address)},
                              {"baud_rate", StrToInt(text.baudRate)},
                              {"parity", parityName(parityCode(text.parity))},
                              {"stop_bits", stopBitCode(text.stopBits) == 0 ? 1 : 2}};

  if (configure(session_, text) != ConfigureOutcome::Sent) fail(kNoTarget, QStringLiteral("no horn present"));
  const InformationReply reply = askInformation();
  const QJsonObject now = settingsJson(reply);
  bool matches = true;
  for (auto it = requested.begin(); it != requested.end(); ++it) matches = matches && now.value(it.key()) == it.value();

  if (json_) out(QJsonDocument(QJsonObject{{"requested", requested}, {"device", now}, {"matches", matches}})
                     .toJson(QJsonDocument::Compact) + '\n');
  else printSettings(reply);
  if (!matches)
    fail(kDeviceFailed, QStringLiteral("the horn holds %1, not what was asked").arg(configurationSummary(session_)));
  return kOk;
}

int Tool::update(const QString& firmware) {
  scan();
  const QString key = readServiceKey();
  if (key.isEmpty())
    fail(kBadUsage, QStringLiteral("no service key: type it at the prompt, or set ORVA_SERVICE_KEY when not on a terminal"));
  if (!serviceKeyMatches(key)) fail(kBadUsage, QStringLiteral("wrong service key"));

  const QString loader = parser_.isSet(QStringLiteral("loader")) ? parser_.value(QStringLiteral("loader"))
                                                                  : loaderPath(QDir::currentPath());
  loadLoader(session_, loader);
  if (loadFirmware(session_, firmware) == FileLoad::TooLarge) fail(kBadUsage, kFileTooLarge);

  ProgressBar bar(session_.FLen);
  const UpdateResult result = sendImageAndJump(session_, &bar);
  if (result.transfer.outcome == TransferResult::Outcome::NoTarget) fail(kNoTarget, QStringLiteral("no horn present"));
  if (!result.transfer.ok()) fail(kDeviceFailed, updateFailedMessage(result.transfer));
  bar.finish();
  if (!result.jumped)
    fail(kDeviceFailed, QStringLiteral("the image was sent, but the horn was gone before \"Jump Loader\"; it was not restarted"));
  out(QStringLiteral("Firmware image of %1 bytes sent; \"Jump Loader\" sent.\n").arg(session_.FLen));
  return kOk;
}

int Tool::send(const QString& file) {
  scan();
  if (loadSendFile(session_, file) == FileLoad::TooLarge) fail(kBadUsage, kFileTooLarge);
  ProgressBar bar(session_.FLen);
  const TransferResult result = HID_send_file(session_, &bar);
  if (result.outcome == TransferResult::Outcome::NoTarget) fail(kNoTarget, QStringLiteral("no horn present"));
  if (!result.ok()) fail(kDeviceFailed, QStringLiteral("the transfer did not complete: %1").arg(result.error));
  bar.finish();
  out(QStringLiteral("Sent %1 bytes.\n").arg(session_.FLen));
  return kOk;
}

int Tool::channel(const QString& which, const QString& state) {
  if (which != QLatin1String("0") && which != QLatin1String("1"))
    fail(kBadUsage, QStringLiteral("bad channel '%1': use 0 or 1").arg(which));
  if (state != QLatin1String("on") && state != QLatin1String("off"))
    fail(kBadUsage, QStringLiteral("bad channel state '%1': use on or off").arg(state));
  scan();
  if (!switchChannel(session_, which.toInt(), state == QLatin1String("on")))
    fail(kDeviceFailed, QStringLiteral("the command could not be sent: %1").arg(session_.LastError));
  return kOk;
}

int Tool::loader(const QString& what) {
  if (what != QLatin1String("call") && what != QLatin1String("jump"))
    fail(kBadUsage, QStringLiteral("bad loader command '%1': use call or jump").arg(what));
  scan();
  const bool sent = what == QLatin1String("call") ? callLoader(session_) : jumpLoader(session_);
  if (!sent) fail(kDeviceFailed, QStringLiteral("the command could not be sent: %1").arg(session_.LastError));
  return kOk;
}

int Tool::wait() {
  double seconds = 30;
  if (parser_.isSet(QStringLiteral("timeout"))) {
    bool ok = false;
    seconds = parser_.value(QStringLiteral("timeout")).toDouble(&ok);
    if (!ok || seconds < 0 || seconds > 86400)
      fail(kBadUsage, QStringLiteral("bad value '%1' for --timeout: seconds, 0 to 86400").arg(parser_.value(QStringLiteral("timeout"))));
  }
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

}  // namespace

int run(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    QString a = QString::fromLocal8Bit(argv[i]);
    // "--simulate" takes its options after "=" only.
    if (a == QLatin1String("--simulate")) a = QStringLiteral("--simulate=");
    arguments << a;
  }

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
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
      {QStringLiteral("json"), QStringLiteral("One JSON object on standard output (list, info, set).")},
      {QStringLiteral("address"), QStringLiteral("set: Modbus slave address, 1 to 247."), QStringLiteral("N")},
      {QStringLiteral("baud"), QStringLiteral("set: baud rate."), QStringLiteral("N")},
      {QStringLiteral("parity"), QStringLiteral("set: none, even or odd."), QStringLiteral("PARITY")},
      {QStringLiteral("stop"), QStringLiteral("set: stop bits, 1 or 2."), QStringLiteral("N")},
      {QStringLiteral("loader"), QStringLiteral("update: the loader file (default RunRAM_UpdateFW.bin here)."), QStringLiteral("FILE")},
      {QStringLiteral("timeout"), QStringLiteral("wait: give up after S seconds (default 30)."), QStringLiteral("S")},
  });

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
    const auto known = kCommandOptions.find(command);
    if (known == kCommandOptions.end()) fail(kBadUsage, QStringLiteral("unknown command '%1' (see --help)").arg(command));
    for (const QString& option : kAllCommandOptions)
      if (parser.isSet(option) && !known->second.contains(option))
        fail(kBadUsage, QStringLiteral("--%1 does not go with '%2'").arg(option, command));
    if (parser.isSet(QStringLiteral("json")) && command != QLatin1String("list") && command != QLatin1String("info") &&
        command != QLatin1String("set"))
      fail(kBadUsage, QStringLiteral("--json goes with list, info and set only"));
    const std::map<QString, int> wordCounts = {{"list", 1}, {"info", 1}, {"set", 1},     {"update", 2},
                                               {"send", 2}, {"channel", 3}, {"loader", 2}, {"wait", 1}};
    if (words.size() != wordCounts.at(command))
      fail(kBadUsage, QStringLiteral("wrong number of arguments for '%1' (see --help)").arg(command));

    BackendChoice backend;
    backend.simulate = parser.isSet(QStringLiteral("simulate"));
    backend.simulateOptions = parser.value(QStringLiteral("simulate"));
    QString error;
    auto controller = makeController(backend, &error);
    if (!controller) fail(kBadUsage, error);

    Trace trace;
    if (parser.isSet(QStringLiteral("trace"))) {
      if (const QString traceError = trace.open(parser.value(QStringLiteral("trace"))); !traceError.isEmpty())
        fail(kBadUsage, traceError);
    }

    Tool tool(*controller, parser);
    if (trace.isOpen()) tool.session().setTrace(&trace);
    if (command == QLatin1String("list")) return tool.list();
    if (command == QLatin1String("info")) return tool.info();
    if (command == QLatin1String("set")) return tool.set();
    if (command == QLatin1String("update")) return tool.update(words[1]);
    if (command == QLatin1String("send")) return tool.send(words[1]);
    if (command == QLatin1String("channel")) return tool.channel(words[1], words[2]);
    if (command == QLatin1String("loader")) return tool.loader(words[1]);
    return tool.wait();
  } catch (const Failure& f) {
    std::fprintf(stderr, "orva-usb: %s\n", f.message.toLocal8Bit().constData());
    return f.status;
  } catch (const Error& e) {
    // Text that is not an integer, a file that cannot be read: bad input.
    std::fprintf(stderr, "orva-usb: %s\n", e.message().toLocal8Bit().constData());
    return kBadUsage;
  }
}

}  // namespace orva::cli
