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

#include <cmath>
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
  std::fputs(encodeFileName(text).constData(), stdout);
  std::fflush(stdout);
}

// One line on standard error, whatever the message holds.
void errorLine(const QString& message) {
  std::fprintf(stderr, "orva-usb: %s\n", terminalLine(message).constData());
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

// The loader an update uses: --loader, or the first one found from the
// current directory on. Fails when there is none.
QString loaderOf(const QCommandLineParser& parser) {
  if (parser.isSet(QStringLiteral("loader"))) return parser.value(QStringLiteral("loader"));
  const LoaderLookup lookup = findLoader(QDir::currentPath());
  if (lookup.path.isEmpty()) throw Error(loaderMissingMessage(lookup));
  return lookup.path;
}

class Tool {
 public:
  Tool(HidController& controller, const QCommandLineParser& parser)
      : controller_(controller), session_(controller), parser_(parser), json_(parser.isSet(QStringLiteral("json"))) {}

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
      fail(kDeviceFailed, QStringLiteral("%1(%2): the device reports type %3, not a horn")
                              .arg(deviceCaption(InformationReply::Outcome::UnknownDevice), kUnknownFirmwareText)
                              .arg(QStringLiteral("%1").arg(session_.ReadBuf[5], 2, 16, QLatin1Char('0')).toUpper()));
  }
  fail(kDeviceFailed, QStringLiteral("unexpected reply"));
}

QJsonObject Tool::settingsJson(const InformationReply& reply) const {
  return QJsonObject{{"device", hornName()},
                     {"firmware", firmwareVersion(reply.firmwareMajor, reply.firmwareMinor)},
                     {"address", session_.DevAddress},
                     {"baud_rate", session_.BaudRate},
                     {"parity", parityName(session_.Parity)},
                     {"parity_code", session_.Parity},
                     {"data_bits", 8},
                     {"data_bits_code", session_.DataBit},
                     {"stop_bits", protocol::stopBits(session_.StopBit)},
                     {"stop_bits_code", session_.StopBit},
                     {"summary", configurationSummary(session_)}};
}

void Tool::printSettings(const InformationReply& reply) const {
  out(QStringLiteral("Device:      %7\n"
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
          .arg(protocol::stopBits(session_.StopBit))
          .arg(configurationSummary(session_))
          .arg(hornName()));
}

int Tool::info(const QStringList&) {
  scan();
  const InformationReply reply = askInformation();
  if (json_) out(QJsonDocument(settingsJson(reply)).toJson(QJsonDocument::Compact) + '\n');
  else printSettings(reply);
  return kOk;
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
  Configuration wanted;
  if (given("address")) {
    wanted.address = StrToInt(value("address"));
    if (wanted.address < kMinAddress || wanted.address > kMaxAddress) fail(kBadUsage, kAddressRangeError);
  }
  if (given("baud")) {
    wanted.baudRate = StrToInt(value("baud"));
    if (wanted.baudRate <= 0) fail(kBadUsage, kBaudRateError);
  }

  scan();
  askInformation();  // what the horn holds now, for the settings not given
  if (!given("address")) {
    wanted.address = session_.DevAddress;
    if (wanted.address < kMinAddress || wanted.address > kMaxAddress)
      fail(kBadUsage, QStringLiteral("the horn reports address %1, outside 1 ~ 247; give --address").arg(wanted.address));
  }
  if (!given("baud")) {
    wanted.baudRate = session_.BaudRate;
    if (wanted.baudRate <= 0)
      fail(kBadUsage, QStringLiteral("the horn reports baud rate %1; give --baud").arg(wanted.baudRate));
  }
  wanted.parity = given("parity") ? *protocol::parityFromWord(value("parity").toStdString())
                                  : protocol::parityFromCaption(protocol::parityCaption(session_.Parity));
  wanted.stopBit = protocol::stopBitsCode(given("stop") ? value("stop").toInt() : protocol::stopBits(session_.StopBit));
  const QJsonObject requested{{"address", wanted.address},
                              {"baud_rate", wanted.baudRate},
                              {"parity", parityName(wanted.parity)},
                              {"stop_bits", protocol::stopBits(wanted.stopBit)}};

  switch (configure(session_, wanted)) {
    case ConfigureOutcome::Sent:
      break;
    case ConfigureOutcome::NoTarget:
      fail(kDeviceFailed, QStringLiteral("the horn was gone before the settings could be sent; nothing was sent"));
    case ConfigureOutcome::AddressOutOfRange:
      fail(kBadUsage, kAddressRangeError);
    case ConfigureOutcome::BaudOutOfRange:
      fail(kBadUsage, kBaudRateError);
    case ConfigureOutcome::SendFailed:
      fail(kDeviceFailed, QStringLiteral("the settings could not be sent: %1").arg(session_.LastError));
  }
  InformationReply reply;
  try {
    reply = askInformation();
  } catch (const Failure& f) {
    fail(f.status, QStringLiteral("the settings were sent, but the read-back failed: %1").arg(f.message));
  }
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

int Tool::update(const QStringList& words) {
  const QString& firmware = words[1];
  scan();
  const QString key = readServiceKey();
  if (key.isEmpty())
    fail(kBadUsage, QStringLiteral("no service key: type it at the prompt, or set ORVA_SERVICE_KEY when not on a terminal"));
  if (!serviceKeyMatches(key)) fail(kBadUsage, QStringLiteral("wrong service key"));

  const QString loader = loaderOf(parser_);
  if (const FileLoad load = loadLoader(session_, loader); load != FileLoad::Loaded)
    fail(kBadUsage, fileLoadMessage(load, loader, true));
  if (const FileLoad load = loadFirmware(session_, firmware); load != FileLoad::Loaded)
    fail(kBadUsage, fileLoadMessage(load, firmware));

  ProgressBar bar(session_.FLen);
  const UpdateResult result = sendImageAndJump(session_, &bar);
  if (result.transfer.outcome == TransferResult::Outcome::NoTarget) fail(kNoTarget, QStringLiteral("no horn present"));
  if (result.transfer.outcome == TransferResult::Outcome::Refused) fail(kDeviceFailed, result.transfer.error);
  if (!result.ok()) fail(kDeviceFailed, updateFailedMessage(result));
  bar.finish();
  out(QStringLiteral("Firmware image of %1 bytes sent; \"Jump Loader\" sent.\n").arg(session_.FLen));
  return kOk;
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
  double seconds = 30;
  if (parser_.isSet(QStringLiteral("timeout"))) {
    bool ok = false;
    seconds = parser_.value(QStringLiteral("timeout")).toDouble(&ok);
    // Written so that NaN fails too.
    if (!ok || !std::isfinite(seconds) || !(seconds >= 0 && seconds <= 86400))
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

// Every command, once: its options, its words, whether it speaks JSON, its
// handler and its line in --help.
struct CommandSpec {
  const char* name;
  QStringList options;  // the command options it takes
  int words;            // the command's name and its arguments
  bool json;
  int (Tool::*handler)(const QStringList& words);
  const char* usage;
  const char* help;
};

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {"list", {}, 1, true, &Tool::list, "list", "every HID device present, the horns marked"},
      {"info", {}, 1, true, &Tool::info, "info", "identity, firmware version and Modbus RTU settings"},
      {"set", {"address", "baud", "parity", "stop"}, 1, true, &Tool::set,
       "set [--address N] [--baud N] [--parity none|even|odd] [--stop 1|2]",
       "write settings (others keep what the horn holds), read them back"},
      {"update", {"loader"}, 2, false, &Tool::update, "update FIRMWARE [--loader FILE]",
       "firmware update; needs the service key (prompt, or ORVA_SERVICE_KEY)"},
      {"send", {}, 2, false, &Tool::send, "send FILE", "raw block transfer of a file"},
      {"channel", {}, 3, false, &Tool::channel, "channel 0|1 on|off", "switch channel LT0 or LT1"},
      {"loader", {}, 2, false, &Tool::loader, "loader call|jump", "\"Call Loader\" or \"Jump Loader\""},
      {"wait", {"timeout"}, 1, false, &Tool::wait, "wait [--timeout S]", "wait until a horn is present"},
  };
  return table;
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
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    QString a = decodeArgument(argv[i]);
    // "--simulate" takes its options after "=" only.
    if (a == QLatin1String("--simulate")) a = QStringLiteral("--simulate=");
    arguments << a;
  }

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
    const auto known = std::find_if(commands().begin(), commands().end(),
                                    [&](const CommandSpec& c) { return command == QLatin1String(c.name); });
    if (known == commands().end()) fail(kBadUsage, QStringLiteral("unknown command '%1' (see --help)").arg(command));
    for (const CommandSpec& other : commands())
      for (const QString& option : other.options)
        if (parser.isSet(option) && !known->options.contains(option))
          fail(kBadUsage, QStringLiteral("--%1 does not go with '%2'").arg(option, command));
    if (parser.isSet(QStringLiteral("json")) && !known->json) {
      QStringList speaking;
      for (const CommandSpec& c : commands())
        if (c.json) speaking << QString::fromLatin1(c.name);
      fail(kBadUsage, QStringLiteral("--json goes with %1 and %2 only")
                          .arg(speaking.mid(0, speaking.size() - 1).join(QStringLiteral(", ")), speaking.last()));
    }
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
