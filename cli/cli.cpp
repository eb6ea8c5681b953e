/*
 * Turns the program's arguments into one call of a Tool method and an exit status. One table holds
 * the commands, and the parser's options, both forms of help, the suggestions for mistyped
 * commands and the check of which option goes with which command are all derived from it. A run
 * takes "--simulate" out, parses, answers help, licences or version, checks the command line, then
 * makes the backend, the recorder and the trace before it calls the handler. A mistake found on
 * the way is thrown by fail() and caught at the end of runCommand(), and run() hands the status to
 * finish().
 */
#include "cli/cli.h"

#include "backends/backend.h"
#include "base/console.h"
#include "base/files.h"
#include "base/libraries.h"
#include "cli/outcomes.h"
#include "cli/tool.h"
#include "commands/configure.h"
#include "link/trace.h"
#include "record/recorder.h"
#include "transfer/image.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orva::cli {

namespace {

// An option a command takes, and what it means there.
struct CommandOption {
  // Without the dashes. It is also the key valueNameOf() looks up, so a new option that takes a
  // value needs an entry there too, or the parser will know it as a switch.
  const char* name;
  QString help;
};

// Every command, once: its options, its words, whether it speaks JSON, its
// handler and its line in --help. An option may go with several commands,
// with a meaning of its own for each.
struct CommandSpec {
  const char* name;
  std::vector<CommandOption> options;  // the command options it takes
  // "info" is 1, "update FIRMWARE" 2, "bus check PORT" 3. runCommand() refuses another count, so a
  // handler can index its words up to this number without a test of its own.
  int words;                           // the command's name and its arguments
  bool json;
  // Called with all the positional words, words[0] being the command itself. What it returns
  // becomes the exit status, unless it is kOk and the trace or the error output was lost.
  int (Tool::*handler)(const QStringList& words);
  const char* usage;
  // Starts in lower case and has no full stop: commandHelp() adds both for its sentence,
  // description() prints it as it is. It must not be empty, since commandHelp() writes to its
  // first character.
  const char* help;
  bool takes(const QString& option) const {
    return std::any_of(options.begin(), options.end(), [&](const CommandOption& o) { return option == QLatin1String(o.name); });
  }
};

// The number of edits that turn one word into the other: a letter put in,
// left out or changed, or two neighbours swapped ("lsit" is one from "list").
int editDistance(const QString& a, const QString& b) {
  // at(i, j) is the distance between the first i letters of a and the first j of b, hence one row
  // and one column more than there are letters.
  const qsizetype n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(static_cast<std::size_t>(n + 1), std::vector<int>(static_cast<std::size_t>(m + 1)));
  const auto at = [&](qsizetype i, qsizetype j) -> int& { return d[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]; };
  // Against an empty word, i letters cost i edits. These borders must be filled first, as each
  // inner cell is worked out from its neighbours above and to the left.
  for (qsizetype i = 0; i <= n; ++i) at(i, 0) = static_cast<int>(i);
  for (qsizetype j = 0; j <= m; ++j) at(0, j) = static_cast<int>(j);
  for (qsizetype i = 1; i <= n; ++i)
    for (qsizetype j = 1; j <= m; ++j) {
      const int changed = a[i - 1] == b[j - 1] ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + changed});
      // The swap of two neighbours. For "lsit" and "list" at i = j = 3 the letters cross over, so
      // the cell becomes at(1, 1) + 1 = 1, where single changes alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  return at(n, m);
}

// The one known word that what was typed most likely meant: one it begins
// or that begins it, or the nearest within an edit (two for longer words).
// None when two are as near.
std::optional<QString> nearestWord(const QString& typed, const QStringList& known) {
  // A single letter begins too many words to point at one, and an empty text begins them all.
  if (typed.size() < 2) return std::nullopt;
  QStringList prefixed;
  for (const QString& word : known)
    if (word.startsWith(typed) || typed.startsWith(word)) prefixed << word;
  // A single match by beginning wins whatever its distance: "hist" gives "history", three edits
  // away. With several the distance decides: "se" begins both "set" and "send", but only "set" is
  // within one edit.
  if (prefixed.size() == 1) return prefixed.first();
  // Up to four letters allow one edit, longer words two. With two edits a three-letter word would
  // match almost anything of its length.
  const int most = typed.size() <= 4 ? 1 : 2;
  // Starts one above the limit, so words just beyond it can still gather in nearest. That is why
  // the limit is tested once more at the end.
  int best = most + 1;
  QStringList nearest;
  for (const QString& word : known) {
    const int distance = editDistance(typed, word);
    // Both assignments belong to the if, joined by the comma: a nearer word drops those gathered
    // so far, an equally near one joins them.
    if (distance < best) best = distance, nearest = {word};
    else if (distance == best) nearest << word;
  }
  if (best <= most && nearest.size() == 1) return nearest.first();
  return std::nullopt;
}

// Shared by several commands on purpose of grouping: commandOptions() puts commands under one
// meaning when their help texts are equal, so a differently worded copy would show up in --help as
// a second meaning.
const char* const kAllHelp = "every horn present at once, one thread each";
const char* const kStationHelp = "this station's name in the record (default: the host name)";

// The table is built on the first call and kept until the program ends, so iterators and
// references into it, such as known in runCommand(), stay valid. Its order is the order of the
// commands in the help.
const std::vector<CommandSpec>& commands() {
  const QString kLoaderHelp =
      QStringLiteral("the loader file (by default %1, looked for in %2)").arg(kLoaderFileName, loaderPlacesText());
  static const std::vector<CommandSpec> table = {
      {"list", {}, 1, true, &Tool::list, "list", "every HID device present, the horns marked"},
      {"info", {{"all", kAllHelp}, {"station", kStationHelp}}, 1, true, &Tool::info, "info [--all]", "identity, firmware version and Modbus RTU settings"},
      {"set",
       {{"address", QStringLiteral("Modbus slave address, %1 to %2").arg(kMinAddress).arg(kMaxAddress)},
        {"baud", "baud rate"},
        {"any-baud", "set a baud rate off the usual list (one the horn's line really runs)"},
        {"parity", "none, even or odd"},
        {"stop", "stop bits, 1 or 2"},
        {"all", kAllHelp},
        {"check-bus", "then probe the horn on its RS-485 line through PORT, at the settings read back"},
        {"station", kStationHelp}},
       1, true, &Tool::set,
       "set [--address N] [--baud N] [--parity none|even|odd] [--stop 1|2] [--all | --check-bus PORT]",
       "write settings (others keep what the horn holds), read them back"},
      {"update",
       {{"loader", kLoaderHelp},
        {"timeout", "wait at most S seconds for the horn to come back (default 60)"},
        {"no-wait", "do not wait for the horn to come back"},
        {"all", kAllHelp},
        {"station", kStationHelp}},
       2, true, &Tool::update, "update FIRMWARE [--loader FILE] [--timeout S | --no-wait] [--all]",
       "firmware update, then the horn's return with its new version; needs the service key "
       "(prompt, or ORVA_SERVICE_KEY)"},
      {"send", {{"station", kStationHelp}}, 2, false, &Tool::send, "send FILE", "raw block transfer of a file"},
      {"report", {{"station", kStationHelp}}, 2, false, &Tool::report, "report FILE",
       "a support bundle in FILE (a .tar.gz): the tool, the platform, the horns and their answers, this station's "
       "last records and the settings in use, never a secret"},
      {"recover", {{"station", kStationHelp}}, 1, true, &Tool::recover, "recover",
       "zero reports until a horn left in the middle of a transfer answers again"},
      {"channel", {{"station", kStationHelp}}, 3, false, &Tool::channel, "channel 0|1 on|off", "switch channel LT0 or LT1"},
      {"loader", {{"station", kStationHelp}}, 2, false, &Tool::loader, "loader call|jump", "\"Call Loader\" or \"Jump Loader\""},
      {"bus",
       {{"address", QStringLiteral("check: the slave's address (default the horn's on USB); scan: addresses, e.g. %1-%2 "
                                   "(the default) or 1-10,17")
                        .arg(kMinAddress)
                        .arg(kMaxAddress)},
        {"baud", "check: the rate (default the horn's); scan: rates, e.g. 9600,19200 (default the horn's list)"},
        {"parity", "check: none, even or odd (default the horn's); scan: a list (default none,even,odd)"},
        {"stop", "check: 1 or 2 (default the horn's); scan: a list (default 1)"},
        {"function", "read (Read Holding Registers, the default) or report-id (Report Server ID)"},
        {"register", "the holding register read (default 0)"},
        {"timeout", "wait S seconds for a reply (check 1, scan 0.1 by default)"},
        {"station", kStationHelp}},
       3, true, &Tool::bus, "bus check|scan PORT [--address ..] [--baud ..] [--parity ..] [--stop ..]",
       "probe a slave, or scan for slaves, on the RS-485 line through a serial port (COMn on Windows)"},
      {"wait", {{"timeout", "give up after S seconds (default 30)"}}, 1, false, &Tool::wait, "wait [--timeout S]",
       "wait until a horn is present"},
      {"history",
       {{"serial", "only the horn with this USB serial number"},
        {"station", "only this station's records"},
        {"result", "only this result (ok, updated, failed, cancelled, ...)"},
        {"operation", "only this operation (info, set, update, recover, send, channel, loader, bus-check)"},
        {"since", "only from this UTC date or time on (2026-12-01, 2026-12-01T10:00:00Z)"},
        {"until", "only up to this UTC date or time"},
        {"shared", "from the shared record instead of this computer's"},
        {"csv", "comma-separated values, a header line first"},
        {"html", "write a report with charts to FILE, one HTML page that any browser opens"},
        {"limit", "at most N records, the newest"},
        {"simulated", "also the records of simulated horns, which are left out otherwise"}},
       1, true, &Tool::history, "history [--serial S] [--station NAME] [--result R] [--operation OP]",
       "the record of the operations on horns, newest first (also --since, --until, --limit, --shared, --csv, --html)"},
      {"sync",
       {{"all", "every record kept here, also those made before the station joined the line and those set aside"},
        {"status", "only say how many records wait to be sent, and since when"}},
       1, false, &Tool::sync, "sync [--all | --status]", "send the records kept here unsent to the shared record"},
  };
  return table;
}

// The value an option takes, for --help; none for a switch.
QString valueNameOf(const QString& option) {
  // One name serves all the commands that take the option, since the parser knows each option
  // once. "address" therefore shows N even for 'bus scan', which takes a list.
  static const std::map<QString, QString> names = {
      {"address", "N"}, {"baud", "N"}, {"parity", "PARITY"}, {"stop", "N"}, {"loader", "FILE"}, {"timeout", "S"},
      {"check-bus", "PORT"}, {"function", "FUNCTION"}, {"register", "N"},
      {"station", "NAME"}, {"serial", "SERIAL"}, {"result", "RESULT"}, {"operation", "OP"}, {"since", "TIME"},
      {"until", "TIME"}, {"limit", "N"}, {"html", "FILE"}};
  const auto it = names.find(option);
  return it == names.end() ? QString() : it->second;
}

// The command options, each once, with what it means for each command that
// takes it: "info, set, update: every horn ...".
QList<QCommandLineOption> commandOptions() {
  // The map sorts by name, so the order in which the table first mentions the options is kept
  // apart and used for the help.
  QStringList order;
  std::map<QString, std::vector<std::pair<QString, QStringList>>> meanings;  // option: (help, commands)
  for (const CommandSpec& c : commands()) {
    for (const CommandOption& o : c.options) {
      const QString name = QString::fromLatin1(o.name);
      const QString& help = o.help;
      if (!order.contains(name)) order << name;
      auto& list = meanings[name];
      // Commands are grouped by equal help text. "station" ends up with two meanings: one for
      // info, set, update and the others that name the station, and one for history, where it
      // selects records.
      const auto same = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.first == help; });
      if (same == list.end()) list.push_back({help, {QString::fromLatin1(c.name)}});
      else same->second << QString::fromLatin1(c.name);
    }
  }
  QList<QCommandLineOption> options;
  for (const QString& name : order) {
    QStringList parts;
    // Both values go into one arg() call, which replaces the two places in one pass. Chained calls
    // would also replace a "%1" that happened to stand in the first value.
    for (const auto& [help, names] : meanings[name]) parts << QStringLiteral("%1: %2.").arg(names.join(QStringLiteral(", ")), help);
    options << QCommandLineOption(name, parts.join(QLatin1Char(' ')), valueNameOf(name));
  }
  return options;
}

// "orva-usb COMMAND --help": the command's usage, what it does and its own
// options; the rest is in the whole help.
QString commandHelp(const CommandSpec& c) {
  QString what = QString::fromLatin1(c.help);
  what[0] = what[0].toUpper();
  QString text = QStringLiteral("Usage: orva-usb [global options] %1\n\n%2.\n").arg(QString::fromLatin1(c.usage), what);
  if (!c.options.empty()) {
    text += QStringLiteral("\nOptions:\n");
    for (const CommandOption& o : c.options) {
      const QString name = QString::fromLatin1(o.name);
      const QString value = valueNameOf(name);
      const QString option = QStringLiteral("--") + name + (value.isEmpty() ? QString() : QLatin1Char(' ') + value);
      // The column of 20 holds the longest option, "--function FUNCTION" with 19 characters. A
      // longer one would not be cut, but would push its help to the right.
      text += QStringLiteral("  %1  %2\n").arg(option.leftJustified(20), o.help);
    }
  }
  if (c.json) text += QStringLiteral("\n--json gives one JSON object on standard output.\n");
  text += QStringLiteral("\nThe global options (--device, --simulate, --trace, the record's) and the exit statuses: "
                         "orva-usb --help\n");
  return text;
}

// Used for the help of --json and for its refusal, so both follow the json flags in the table.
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
    // A usage of up to 26 characters shares its line with the help and keeps at least one space
    // before it. From 27 on the help goes to the next line, indented by 2 + 27 so that it starts
    // in the same column.
    text += usage.size() < 27 ? QStringLiteral("  %1%2\n").arg(usage.leftJustified(27), QString::fromLatin1(c.help))
                              : QStringLiteral("  %1\n  %2%3\n").arg(usage, QString(27, QLatin1Char(' ')),
                                                                     QString::fromLatin1(c.help));
  }
  text += QLatin1Char('\n') + exitStatusHelp();
  return text;
}

// Declared ahead for run(). The unnamed namespace further down is the same one as this, so the
// definition there is the function meant here.
int runCommand(const QStringList& programArguments, Io& io, bool& json);

}  // namespace

// json comes back through a reference and not with the status, because finish() needs it even when
// the command is refused halfway.
int run(const QStringList& programArguments, Io& io) {
  bool json = false;
  const int status = runCommand(programArguments, io, json);
  return finish(io, json, status);
}

namespace {

// The command, with --json known to the caller as soon as the options are.
int runCommand(const QStringList& programArguments, Io& io, bool& json) {
  // "--simulate" takes its options after "=" only: taken out here, so that
  // the parser and --help know it as a switch, "--simulate[=OPTIONS]".
  QStringList arguments;
  bool simulate = false;
  // Remembers a "--simulate" without "=", to explain the mistake when its options follow after a
  // space.
  bool bareSimulate = false;
  QString simulateOptions;
  for (const QString& a : programArguments) {
    if (a == QLatin1String("--simulate")) {
      simulate = bareSimulate = true;
    } else if (a.startsWith(QLatin1String("--simulate="))) {
      simulate = true;
      // 11 is the length of "--simulate=". When it is given more than once the last options count,
      // and a bare "--simulate" after it leaves them as they are.
      simulateOptions = a.mid(11);
    } else {
      // The program's name passes through here too: parse() expects it as the first argument and
      // skips it.
      arguments << a;
    }
  }

  QCommandLineParser parser;
  parser.setApplicationDescription(description());
  // Lets options follow the command, as in "info --json". Otherwise they would count as positional
  // words and fail the check of their number.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do (see Commands)."), QStringLiteral("<command> [arguments]"));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
  const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
  const QCommandLineOption licences(
      QStringLiteral("licenses"),
      QStringLiteral("Show the version, the libraries the program uses with their licences, and where their "
                     "licence texts are."));
  // Kept as a list because it is used twice, for the parser and for the suggestions on an unknown
  // option. A name must not be in commandOptions() as well: the parser refuses a second option of
  // the same name.
  const QList<QCommandLineOption> programOptions = {
      help,
      version,
      licences,
      {QStringLiteral("device"), QStringLiteral("Use this horn: a number or path from 'list'."), QStringLiteral("SELECTOR")},
      {QStringLiteral("simulate"),
       QStringLiteral("Use the simulated horn; --simulate=KEY=VALUE,... gives it options (see below).")},
      {QStringLiteral("trace"), QStringLiteral("Record every report written and read in FILE."), QStringLiteral("FILE")},
      {QStringLiteral("trace-times"),
       QStringLiteral("End each line of the trace with its time (for a replay at the trace's own pace).")},
      {QStringLiteral("json"),
       QStringLiteral("One JSON object on standard output (%1).").arg(jsonCommands().join(QStringLiteral(", ")))},
      {QStringLiteral("record"),
       QStringLiteral("Keep the record of the operations on horns in this SQLite FILE, or 'off' for none "
                      "(also ORVA_RECORD; default: orva-usb/record.sqlite in the user's data folder)."),
       QStringLiteral("FILE")},
      {QStringLiteral("shared-record"),
       QStringLiteral("Send the record to this PostgreSQL database as well, a connection string without a "
                      "password (also ORVA_SHARED_RECORD; the password from %1 or a service file).")
           .arg(record::kPasswordFilePlace),
       QStringLiteral("CONNINFO")},
      {QStringLiteral("operator"),
       QStringLiteral("Who works at the station, for the record (also ORVA_OPERATOR; default: the OS user)."),
       QStringLiteral("NAME")},
      {QStringLiteral("record-required"),
       QStringLiteral("An operation whose record does not reach the shared record (or, without one, this "
                      "computer's) fails (also ORVA_RECORD_REQUIRED=1).")},
  };
  parser.addOptions(programOptions);
  parser.addOptions(commandOptions());

  try {
    // Unlike process(), parse() neither prints nor ends the program. Errors and help go through
    // io, and run() returns to its caller in every case handled here.
    const bool parsed = parser.parse(arguments);
    // Read before the result of the parse is looked at, so that the caller knows of --json even
    // when the next lines fail.
    json = parser.isSet(QStringLiteral("json"));
    if (!parsed) {
      // An option typed a letter or two off.
      const QStringList unknown = parser.unknownOptionNames();
      // A parse also fails when an option lacks its value. No name is unknown then, and the
      // parser's own text is used.
      if (!unknown.isEmpty()) {
        QStringList names;
        for (const QCommandLineOption& option : programOptions + commandOptions()) names << option.names();
        // Only the first unknown option is looked up: "--adress" is one edit from "address" and
        // gets that suggested. Without one clear neighbour the parser's text is given.
        if (const std::optional<QString> near = nearestWord(unknown.first(), names))
          fail(Fault::Input, QStringLiteral("unknown option '%1': did you mean '--%2'?").arg(unknown.first(), *near));
      }
      fail(Fault::Input, parser.errorText());
    }
    // Answered before the command line is checked, so that an incomplete one gets its help too:
    // "update --help" needs no FIRMWARE. Without a command, or with an unknown one, the whole help
    // follows.
    if (parser.isSet(help)) {
      const QStringList words = parser.positionalArguments();
      const auto asked = std::find_if(commands().begin(), commands().end(), [&](const CommandSpec& c) {
        return !words.isEmpty() && words[0] == QLatin1String(c.name);
      });
      if (asked != commands().end()) {
        const Status shown = print(io, commandHelp(*asked));
        return shown ? kOk : failure(io, shown.error());
      }
      // The program's own name, not the path it was started by (on Windows
      // "Z:\\...\\orva-usb.exe").
      QString text = parser.helpText();
      // Everything before " [options]" in the usage line is replaced. If the text does not have
      // this form it stays as it is; indexOf() gives -1 when nothing is found.
      const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
      if (text.startsWith(QStringLiteral("Usage: ")) && options > 0)
        text = QStringLiteral("Usage: orva-usb") + text.mid(options);
      const Status shown =
          print(io, text + QStringLiteral("\nSimulation options (--simulate=KEY=VALUE,...):\n") + simulationOptionsHelp());
      return shown ? kOk : failure(io, shown.error());
    }
    // Like the help, the licences and the version need no command, so they come before the test
    // for one. If several are given, the help goes first, then the licences.
    if (parser.isSet(licences)) {
      const Status shown = print(io, librariesText(QCoreApplication::applicationName() + QLatin1Char(' ') +
                                                   QCoreApplication::applicationVersion()));
      return shown ? kOk : failure(io, shown.error());
    }
    if (parser.isSet(version)) {
      const Status shown = print(io, QCoreApplication::applicationName() + QLatin1Char(' ') +
                                         QCoreApplication::applicationVersion() + QLatin1Char('\n'));
      return shown ? kOk : failure(io, shown.error());
    }

    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) fail(Fault::Input, QStringLiteral("no command given (see --help)"));
    const QString command = words[0];
    // The name must match in full. A shortened command such as "hist" is suggested but not run.
    const auto known = std::find_if(commands().begin(), commands().end(),
                                    [&](const CommandSpec& c) { return command == QLatin1String(c.name); });
    if (known == commands().end()) {
      // In "--simulate KEY=VALUE info" the options are a word of their own and end up as the
      // command. The "=" in it together with a bare --simulate gives that away.
      if (bareSimulate && command.contains(QLatin1Char('=')))
        fail(Fault::Input, QStringLiteral("unknown command '%1': simulation options follow '=', as in --simulate=%1")
                               .arg(command));
      // A command that starts the same, or one typed a letter or two off.
      QStringList names;
      for (const CommandSpec& c : commands()) names << QLatin1String(c.name);
      if (const std::optional<QString> near = nearestWord(command, names))
        fail(Fault::Input, QStringLiteral("unknown command '%1': did you mean '%2'?").arg(command, *near));
      fail(Fault::Input, QStringLiteral("unknown command '%1' (see --help)").arg(command));
    }
    // The parser knows the options of all commands together, so it accepts "info --loader FILE".
    // This check against the table refuses it, where the option would otherwise go unnoticed.
    for (const QCommandLineOption& option : commandOptions())
      if (parser.isSet(option) && !known->takes(option.names().first()))
        fail(Fault::Input, QStringLiteral("--%1 does not go with '%2'").arg(option.names().first(), command));
    if (parser.isSet(QStringLiteral("json")) && !known->json) {
      // Refused, but a script that asked for JSON still gets its object.
      const QStringList speaking = jsonCommands();
      // All but the last are joined with commas, the last with "and": "list, info, set, update,
      // recover, bus and history only".
      fail(Fault::Input, QStringLiteral("--json goes with %1 and %2 only")
                          .arg(speaking.mid(0, speaking.size() - 1).join(QStringLiteral(", ")), speaking.last()));
    }
    // Refuses a pair of options when both are set; why completes the message. It is for pairs that
    // the table allows or that include a global option, which the table does not know.
    const auto together = [&](const char* a, const char* b, const QString& why) {
      if (parser.isSet(QLatin1String(a)) && parser.isSet(QLatin1String(b)))
        fail(Fault::Input, QStringLiteral("--%1 and --%2 do not go together: %3").arg(QLatin1String(a), QLatin1String(b), why));
    };
    together("all", "device", QStringLiteral("--all works on every horn"));
    together("all", "trace", QStringLiteral("the trace records one horn's reports"));
    if (parser.isSet(QStringLiteral("trace-times")) && !parser.isSet(QStringLiteral("trace")))
      fail(Fault::Input, QStringLiteral("--trace-times needs --trace FILE"));
    together("no-wait", "timeout", QStringLiteral("--timeout bounds the wait that --no-wait skips"));
    together("all", "check-bus", QStringLiteral("the check probes one horn's address"));
    // From here on words[1] exists for update, send and report, which the checks below rely on.
    if (words.size() != known->words)
      fail(Fault::Input, QStringLiteral("wrong number of arguments for '%1' (see --help)").arg(command));

    BackendChoice backend;
    backend.simulate = simulate;
    backend.simulateOptions = simulateOptions;
    // The callbacks hold io by reference. It belongs to the caller of run() and so outlives the
    // backend made here.
    backend.simulationReport = [&io](const QString& report) { io.err(report); };
    backend.simulationWarning = [&io](const QString& warning) { errorLine(io, QStringLiteral("warning: ") + warning); };
    // Outlives the Tool below, whose session holds the opened devices: they
    // close before the controller shuts the HID library down.
    Result<std::unique_ptr<HidController>> made = makeController(backend);
    if (!made) return failure(io, made.error());
    std::unique_ptr<HidController> controller = std::move(*made);

    // Every command that talks to a horn is recorded, and the record is read
    // and sent by its own commands.
    std::unique_ptr<record::Recorder> recorder;
    // A new command that needs a Recorder must be added here. For 'list' and 'wait' none is made,
    // and the record's options are not evaluated in this function.
    static const QStringList recorded = {QStringLiteral("info"),    QStringLiteral("set"),     QStringLiteral("update"),
                                         QStringLiteral("recover"), QStringLiteral("send"),    QStringLiteral("channel"),
                                         QStringLiteral("loader"),  QStringLiteral("bus"),     QStringLiteral("history"),
                                         QStringLiteral("sync"),    QStringLiteral("report")};
    if (recorded.contains(command)) {
      // A record's option given empty is a mistake, not "the default".
      for (const char* option : {"record", "shared-record", "station", "operator"})
        if (parser.isSet(QLatin1String(option)) && parser.value(QLatin1String(option)).trimmed().isEmpty())
          fail(Fault::Input, needsValueText(QLatin1String(option)));
      record::GivenSettings given;
      given.localPath = parser.value(QStringLiteral("record"));
      given.shared = parser.value(QStringLiteral("shared-record"));
      // For history, --station is a filter on the records shown. Passed on here, it would be taken
      // for the name of this station.
      if (command != QLatin1String("history")) given.station = parser.value(QStringLiteral("station"));
      given.operatorName = parser.value(QStringLiteral("operator"));
      given.required = parser.isSet(QStringLiteral("record-required"));
      Result<record::Settings> read = record::settingsOf(given);
      if (!read) return failure(io, read.error());
      record::Settings settings = std::move(*read);
      // With required, an operation's record that does not get where it
      // must fails it, and that line says why: one line, not two.
      const bool failureSaysIt = settings.required && command != QLatin1String("history") &&
                                 command != QLatin1String("sync") && command != QLatin1String("report");
      // The three commands excepted above read or send the record, so their warnings are shown
      // even when a record is required.
      if (!failureSaysIt)
        for (const QString& problem : settings.problems) errorLine(io, QStringLiteral("warning: ") + problem);
      // The settings are moved away here, so their problems have to be printed before. With the
      // record off, recorder stays null and the Tool is given a null pointer.
      if (settings.enabled) recorder = std::make_unique<record::Recorder>(std::move(settings));
    }

    // The files this command reads: none is ever one it writes.
    const auto refuseInputs = [&](const QString& written, const QString& option, const QString& what) {
      // Collects the files the backend reads, for update the firmware and the loader, and for send
      // the file sent. It fails if written is one of them; option and what only word the message.
      QStringList inputs = backendInputs(backend);
      if (command == QLatin1String("update")) {
        const Result<QString> loader = loaderOf(parser);
        // With --trace, an update whose loader cannot be determined ends here, before the trace
        // file is opened and emptied.
        if (!loader) fail(loader.error());
        inputs << words[1] << loader.value();
      }
      if (command == QLatin1String("send")) inputs << words[1];
      for (const QString& input : inputs)
        if (sameFile(written, input))
          fail(Fault::Input, QStringLiteral("%1 names '%2', which this command reads; give the %3 another file").arg(option, input, what));
    };
    if (command == QLatin1String("report")) {
      refuseInputs(words[1], command, QStringLiteral("bundle"));
      // The trace goes on being written while the bundle is made.
      const QString tracePath = parser.value(QStringLiteral("trace"));
      // The absolute paths are compared as well, which goes by name and works before either file
      // exists: a relative path and the full path to the same place come out equal.
      if (parser.isSet(QStringLiteral("trace")) &&
          (sameFile(words[1], tracePath) || QFileInfo(words[1]).absoluteFilePath() == QFileInfo(tracePath).absoluteFilePath()))
        fail(Fault::Input, QStringLiteral("report names '%1', which is the trace of this run; give the bundle another file").arg(words[1]));
    }

    // Declared before the Tool, whose session gets a pointer to it, and therefore destroyed after
    // it. The same goes for recorder.
    Trace trace;
    if (parser.isSet(QStringLiteral("trace"))) {
      // Opening the trace empties its file: never when it is one of the
      // files this command reads.
      const QString tracePath = parser.value(QStringLiteral("trace"));
      refuseInputs(tracePath, QStringLiteral("--trace"), QStringLiteral("trace"));
      // Nor the tool's own record, nor a file that goes with it.
      if (recorder)
        if (const Status apart = record::LocalStore::notTheRecord(recorder->settings().localPath, tracePath, QStringLiteral("--trace"));
            !apart)
          return failure(io, apart.error());
      if (const Status opened = trace.open(tracePath); !opened) return failure(io, opened.error());
      trace.setTimed(parser.isSet(QStringLiteral("trace-times")));
      // A write error during the run is reported at once through this sink. The test of
      // trace.status() after the handler then only sets the exit status.
      trace.setErrorSink([&io](const QString& message) { errorLine(io, message); });
    }

    Tool tool(*controller, parser, io);
    if (trace.isOpen()) tool.session().setTrace(&trace);
    tool.setRecorder(recorder.get());
    // The inner parentheses are needed: a call binds more tightly than ".*".
    const int status = (tool.*(known->handler))(words);
    // The record asked for is incomplete: a script must not take the run
    // for a whole one. Its error was said when it happened.
    if (status == kOk && !trace.status()) return statusOf(Fault::Output);
    // What the run said did not all reach its reader: not a whole success,
    // and nowhere left to say so.
    if (status == kOk && io.errLost()) return statusOf(Fault::Output);
    // A status other than kOk passes unchanged, so a lost trace or lost error text does not hide
    // why the command itself failed.
    return status;
  } catch (const Error& e) {
    // The outermost layer: a wrong option or input, found before any horn
    // was reached (fail()).
    return failure(io, e);
  }
}

}  // namespace

int run(int argc, char** argv) {
  StdIo io;
  return run(orva::programArguments(argc, argv), io);
}

// Looks at the bare arguments, since the answer decides which kind of application is needed to run
// them. It may say yes to a line that run() then refuses, such as "send history --html FILE".
bool drawsCharts(int argc, char** argv) {
  const QStringList arguments = orva::programArguments(argc, argv);
  return arguments.contains(QStringLiteral("history")) &&
         std::any_of(arguments.begin(), arguments.end(), [](const QString& a) {
           return a == QLatin1String("--html") || a.startsWith(QLatin1String("--html="));
         });
}

}  // namespace orva::cli
