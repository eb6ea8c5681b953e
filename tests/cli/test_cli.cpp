// The command line against the simulated horn: exit statuses and output.
// It runs in-process through its library; a few cases run the built program
// where the process itself matters (its arguments' bytes).
#include "tests/app/window_fixture.h"

#include "base/archive.h"
#include "base/libraries.h"
#include "cli/cli.h"
#include "tests/cli/buffer_io.h"
#include "link/trace.h"
#include "tests/platform_texts.h"
#include "record/local_store.h"
#include "record/recorder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>

#ifndef _WIN32
#include <csignal>

#include <sys/stat.h>
#endif

#ifdef ORVA_TEST_SERVICE_KEY
// Tests written with this name compile whether or not the build was given ORVA_TEST_SERVICE_KEY,
// and ask isEmpty() at run time to skip. A test that names ORVA_TEST_SERVICE_KEY itself has to
// keep its body inside an #ifdef, or a build without the key does not compile.
#define ORVA_TEST_SERVICE_KEY_OR_EMPTY ORVA_TEST_SERVICE_KEY
#else
// Defined here too, so that the tests need no #ifdef around a use; they compare it for emptiness
// before relying on an accepted key.
#define ORVA_TEST_SERVICE_KEY_OR_EMPTY ""
#endif

namespace orva {
namespace {

using testing::CliRun;

// Runs orva-usb with these arguments in workDir, ORVA_SERVICE_KEY from env.
CliRun orvaUsb(const QStringList& args, const QString& workDir = {}, const QMap<QString, QString>& env = {}) {
  // The working directory belongs to the whole process, and the command line runs inside this one.
  // It is remembered here and put back below, so that one test's folder does not decide how the
  // next test's relative names resolve. For the same reason two calls must not overlap on
  // different threads.
  const QString home = QDir::currentPath();
  if (!workDir.isEmpty()) {
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function that
    // returns a CliRun cannot do. If the folder cannot be entered the failure is recorded and the
    // run still goes on from the old one.
    EXPECT_TRUE(QDir::setCurrent(workDir));
  }
  // Of the map, the one entry read is ORVA_SERVICE_KEY. It is handed over through
  // BufferIo::serviceKey() and the process's real environment is not changed, so any other
  // variable put in the map has no effect; a test that needs one starts the built program with
  // QProcess instead. With no entry the key is a null string.
  const CliRun r = testing::runCli(args, env.value("ORVA_SERVICE_KEY"));
  // Done before returning, while the caller's QTemporaryDir still exists: a process left inside a
  // folder that is then deleted has no valid current directory for the next call to remember.
  QDir::setCurrent(home);
  return r;
}

// The built program itself, for what only a process shows.
CliRun orvaUsbProcess(const QStringList& args) {
  // ORVA_USB_CLI is the path of the program, set by the build. Unlike orvaUsb() this goes through
  // the program's real argument bytes, streams and exit status, at the cost of starting a process.
  QProcess p;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // A key set in the shell of whoever runs the tests must not reach the program, or the results
  // would depend on the machine. The rest of the environment is inherited as it is.
  environment.remove("ORVA_SERVICE_KEY");
  p.setProcessEnvironment(environment);
  p.start(QStringLiteral(ORVA_USB_CLI), args);
  // waitForFinished() also takes in what the program writes, so output larger than a pipe's buffer
  // does not block it. A run longer than 60 s is recorded as a failure.
  EXPECT_TRUE(p.waitForFinished(60000));
  // Text written to a pipe on Windows ends its lines in CR LF.
  const auto text = [](const QByteArray& bytes) {
    // The program writes in the locale's encoding, so the bytes are decoded with the same one
    // before they are compared.
    QString t = QString::fromLocal8Bit(bytes);
#ifdef _WIN32
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return t;
  };
  // A process that a signal ended has no exit code of its own. It is given -1, the same value an
  // unset CliRun has, so that a crash cannot pass for an ordinary failure with status 1.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, text(p.readAllStandardOutput()),
          text(p.readAllStandardError())};
}

// One row of the table below. The arguments leave out the program's name, which runCli() puts in
// front. The name becomes part of the gtest name, so it has to be unique within the table and made
// of letters, digits and underscores.
struct CliCase {
  const char* name;
  QStringList args;
  int status;
  // A text that is given has to occur somewhere in the stream, not be the whole of it, so a row
  // can quote the part that matters.
  QString out;  // expected in standard output; empty: standard output is empty
  QString err;  // expected in standard error; empty: standard error is empty
};

class CliTest : public ::testing::TestWithParam<CliCase> {};

// What a stream must hold: the text given, or nothing at all.
::testing::AssertionResult holds(const QString& stream, const QString& expected) {
  // The empty case needs its own branch: every string contains the empty string, so contains()
  // alone would let unwanted output pass in a row that expects silence.
  if (expected.isEmpty() ? stream.isEmpty() : stream.contains(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << (expected.isEmpty() ? "nothing" : expected.toStdString())
                                       << ", got: " << stream.toStdString();
}

// Runs a row in-process without a working folder or a service key. Rows must therefore not depend
// on files; 'update fw.bin' can appear here because its row expects the missing key to stop it
// first.
TEST_P(CliTest, ExitStatusAndOutput) {
  const CliCase& c = GetParam();
  const CliRun r = orvaUsb(c.args);
  EXPECT_EQ(r.status, c.status) << r.err.toStdString();
  EXPECT_TRUE(holds(r.out, c.out)) << "standard output";
  EXPECT_TRUE(holds(r.err, c.err)) << "standard error";
  // A refused or failed command owes the user exactly one line, so the line feeds (character 10)
  // on standard error are counted. Where the simulation also reports its horn there, as
  // --simulate=report makes it do, that line is allowed for and the count is 2.
  if (c.status != 0) {
    EXPECT_EQ(r.err.count(QLatin1Char(10)), r.err.contains("simulated horn") ? 2 : 1) << "one clear line";
  }
}

// The statuses follow one scheme: 0 for done, 1 for a horn or a system that failed, 2 for input
// that was refused, 3 for no horn found. A new row should be placed by that scheme, since scripts
// tell the causes apart by it. Numbers may be written in hexadecimal with a dollar sign: $F7 is 15
// * 16 + 7 = 247, the highest address accepted, and $FFFFFFFF is refused with the same words as 0
// and -1.
INSTANTIATE_TEST_SUITE_P(
    Commands, CliTest,
    ::testing::Values(
        CliCase{"Info", {"--simulate", "info"}, 0, "Modbus RTU:  Device Address: 1,   Config: 115200,N,8,1\n", ""},
        CliCase{"InfoFirmware", {"--simulate=fw=01.0A", "info"}, 0, "Firmware:    01.0A\n", ""},
        CliCase{"InfoNoTarget", {"--simulate=horns=0", "info"}, 3, "", "no horn found"},
        CliCase{"InfoNoAnswer", {"--simulate=noreply", "info"}, 1, "", "the horn did not answer"},
        CliCase{"InfoOtherType", {"--simulate=type=B2", "info"}, 1, "", "Unknow Device ?? "},
        CliCase{"InfoShortReply", {"--simulate=replylen=12", "info"}, 1, "",
                "the horn's reply is too short: 12 bytes, the settings need 16"},
        CliCase{"InfoUnopenable", {"--simulate=openfail", "info"}, 1, "", "Permission denied"},
        CliCase{"InfoSecondHorn", {"--simulate=horns=2", "--device", "1", "info"}, 0, "Address:     1", ""},
        CliCase{"NoSuchDevice", {"--simulate=horns=2", "--device", "3", "info"}, 2, "",
                "--device 3 matches none of the 2 horns present (see 'orva-usb list')"},
        CliCase{"NoHornForTheSelector", {"--simulate=horns=0", "--device", "1", "info"}, 3, "", "no horn found"},
        CliCase{"List", {"--simulate=unrelated=2", "list"}, 0,
                "  USB Optical Mouse Device VID=046D PID=C077\n* ORVA Horn HID Device VID=", ""},
        CliCase{"ListNoTarget", {"--simulate=horns=0,unrelated=1", "list"}, 3, "USB Optical Mouse", "no horn found"},
        // The horn in use apart from the others, each with its serial number.
        CliCase{"ListSeveralHorns", {"--simulate=horns=2", "list"}, 0,
                "  ORVA Horn HID Device VID=0416 PID=FF21 (another horn)  serial SIM0001  [--device 1 | sim:0]\n"
                "* ORVA Horn HID Device VID=0416 PID=FF21<== Get Target Device  serial SIM0002  [--device 2 | sim:1]\n",
                ""},
        CliCase{"InfoSerial", {"--simulate=serial=HX-7", "info"}, 0,
                "Device:      ORVA-Horn-MRTU, Alarm Horn\nSerial:      HX-7\nFirmware:    01.00\n", ""},
        CliCase{"Set", {"--simulate", "set", "--address", "17", "--baud", "9600", "--parity", "even", "--stop", "2"}, 0,
                "Modbus RTU:  Device Address: 17,   Config: 9600,E,8,2\n", ""},
        CliCase{"SetKeepsTheRest", {"--simulate=baud=9600,parity=1", "set", "--address", "$F7"}, 0,
                "Device Address: 247,   Config: 9600,O,8,1", ""},
        CliCase{"SetAddressZero", {"--simulate", "set", "--address", "0"}, 2, "", "Device Address range must be 1 ~ 247"},
        CliCase{"SetAddressBlank", {"--simulate", "set", "--address", "1 "}, 2, "", "'1 ' is not a valid integer value"},
        CliCase{"SetBadBaud", {"--simulate", "set", "--baud", "fast"}, 2, "", "bad value for --baud: 'fast' is not a valid integer value"},
        CliCase{"SetBadParity", {"--simulate", "set", "--parity", "mark"}, 2, "", "bad value 'mark' for --parity"},
        CliCase{"SetNothing", {"--simulate", "set"}, 2, "", "needs at least one of"},
        CliCase{"SetNotHeld", {"--simulate=noreply", "set", "--address", "5"}, 1, "", "did not answer"},
        CliCase{"Channel", {"--simulate=report", "channel", "1", "on"}, 0, "", "LT0 off, LT1 on"},
        CliCase{"ChannelBad", {"--simulate", "channel", "2", "on"}, 2, "", "bad channel '2'"},
        CliCase{"LoaderCall", {"--simulate=report", "loader", "call"}, 0, "", "loader calls 1, loader jumps 0"},
        CliCase{"LoaderNoTarget", {"--simulate=horns=0", "loader", "jump"}, 3, "", "no horn found"},
        CliCase{"UpdateNeedsKey", {"--simulate", "update", "fw.bin"}, 2, "", "no service key"},
        CliCase{"UnknownCommand", {"--simulate", "reboot"}, 2, "", "unknown command 'reboot'"},
        CliCase{"ShortCommandIsNamed", {"--simulate", "inf"}, 2, "", "unknown command 'inf': did you mean 'info'?"},
        // A letter left out, put in, changed, or two swapped.
        CliCase{"MisspeltCommandLeftOut", {"--simulate", "lst"}, 2, "", "unknown command 'lst': did you mean 'list'?"},
        CliCase{"MisspeltCommandSwapped", {"--simulate", "lsit"}, 2, "", "unknown command 'lsit': did you mean 'list'?"},
        CliCase{"MisspeltCommandLonger", {"--simulate", "histroy"}, 2, "", "unknown command 'histroy': did you mean 'history'?"},
        CliCase{"MisspeltCommandChanged", {"--simulate", "recovr"}, 2, "", "unknown command 'recovr': did you mean 'recover'?"},
        CliCase{"MisspeltOption", {"--simulate", "set", "--adress", "3"}, 2, "", "unknown option 'adress': did you mean '--address'?"},
        CliCase{"FarFromEveryCommand", {"--simulate", "xyzzy"}, 2, "", "unknown command 'xyzzy' (see --help)"},
        CliCase{"MisplacedOption", {"--simulate", "info", "--baud", "9600"}, 2, "", "--baud does not go with 'info'"},
        CliCase{"BadSimulation", {"--simulate=colour=red", "info"}, 2, "", "unknown simulation option 'colour'"},
        CliCase{"SimulationOptionsFollowTheEqualsSign", {"--simulate", "horns=3", "list"}, 2, "",
                "unknown command 'horns=3': simulation options follow '=', as in --simulate=horns=3"},
        CliCase{"NoCommand", {}, 2, "", "no command given"},
        CliCase{"WaitPresent", {"--simulate", "wait"}, 0, "<== Get Target Device", ""},
        CliCase{"WaitTimesOut", {"--simulate=horns=0", "wait", "--timeout", "0.2"}, 3, "", "no horn appeared within 0.2 s"},
        CliCase{"WaitNaN", {"--simulate=horns=0", "wait", "--timeout", "nan"}, 2, "", "bad value 'nan' for --timeout"},
        CliCase{"WaitInfinite", {"--simulate=horns=0", "wait", "--timeout", "inf"}, 2, "", "bad value 'inf' for --timeout"},
        CliCase{"SetBaudZero", {"--simulate", "set", "--baud", "0"}, 2, "", "BaudRate must be greater than 0"},
        CliCase{"SetBaudNegative", {"--simulate", "set", "--baud", "-1"}, 2, "", "BaudRate must be greater than 0"},
        CliCase{"SetBaudAllOnes", {"--simulate", "set", "--baud", "$FFFFFFFF"}, 2, "", "BaudRate must be greater than 0"},
        // A rate off the list is a typo until asked for: the horn would go deaf on its line.
        CliCase{"SetUnlistedBaud", {"--simulate", "set", "--baud", "96000"}, 2, "",
                "96000 baud is not one of the usual rates (300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, "
                "57600, 115200): a horn set to a rate its line does not run no longer answers there; give --any-baud "
                "to set it all the same"},
        CliCase{"SetUnlistedBaudAskedFor", {"--simulate", "set", "--baud", "250000", "--any-baud"}, 0,
                "Config: 250000,N,8,1", ""},
        CliCase{"SetHornAddressZero", {"--simulate=address=0", "set", "--baud", "9600"}, 2, "",
                "the horn reports address 0, outside 1 ~ 247; give --address"},
        CliCase{"SetHornAddressZeroGiven", {"--simulate=address=0", "set", "--address", "3"}, 0, "Device Address: 3,", ""},
        CliCase{"SetReadBackLost", {"--simulate=drop=2", "set", "--address", "5"}, 1, "",
                "the settings were sent, but the read-back failed: the information request could not be sent: device "
                "disconnected"},
        CliCase{"NewlineInValue", {"--simulate", "set", "--parity", "od\nd"}, 2, "", "bad value 'od\\nd' for --parity"},
        CliCase{"HornInUse", {"--simulate=inuse", "info"}, 1, "", "the horn is in use by another program"},
        // A horn left in the middle of a transfer: silent, until zero reports end it.
        CliCase{"SilentHornIsToldOfRecover", {"--simulate=pending=700", "info"}, 1, "",
                "the horn did not answer: no input report within 1000 ms (a horn left in the middle of a firmware "
                "transfer answers again after 'orva-usb recover')"},
        CliCase{"Recover", {"--simulate=pending=700", "recover"}, 0,
                "The horn answers again after 1024 zero reports.\nDevice:      ORVA-Horn-MRTU, Alarm Horn\n", ""},
        CliCase{"RecoverNothingToDo", {"--simulate", "recover"}, 0, "The horn answers; it was not waiting", ""},
        // Every silent request costs its second: the largest reports make
        // the fewest batches.
        CliCase{"RecoverGivesUp", {"--simulate=pending=100000,outlen=513,inlen=513", "recover"}, 1, "",
                "the horn did not answer after 4113 zero reports, the most a transfer can still expect: replug or "
                "power-cycle it"},
        // A device's strings reach the terminal escaped.
        CliCase{"ListEscapesDeviceStrings", {"--simulate=product=X\x1b[31mRED", "list"}, 0,
                "* X\\x1b[31mRED Device VID=0416", ""},
        CliCase{"InfoAllOfOne", {"--simulate", "info", "--all"}, 0,
                "HORN  DEVICE  SERIAL   FIRMWARE  MODBUS RTU                                 RESULT\n"
                "1     sim:0   SIM0001  01.00     Device Address: 1,   Config: 115200,N,8,1  ok\n",
                ""},
        CliCase{"AllNoHorn", {"--simulate=horns=0", "info", "--all"}, 3, "", "no horn found"},
        CliCase{"AllWithDevice", {"--simulate=horns=2", "--device", "1", "info", "--all"}, 2, "",
                "--all and --device do not go together"},
        CliCase{"AllWithTrace", {"--simulate", "--trace", "/dev/null", "set", "--all", "--baud", "9600"}, 2, "",
                "--all and --trace do not go together"},
        CliCase{"AllWithList", {"--simulate", "list", "--all"}, 2, "", "--all does not go with 'list'"},
        CliCase{"TimeoutWithInfo", {"--simulate", "info", "--timeout", "1"}, 2, "", "--timeout does not go with 'info'"},
        CliCase{"NoWaitWithTimeout", {"--simulate", "update", "fw.bin", "--no-wait", "--timeout", "5"}, 2, "",
                "--no-wait and --timeout do not go together"},
        CliCase{"UpdateBadTimeout", {"--simulate", "update", "fw.bin", "--timeout", "-1"}, 2, "",
                "bad value '-1' for --timeout"},
        // HID that cannot be used is a device fault, never "no horn found".
        CliCase{"NoHidList", {"--simulate=nohid", "list"}, 1, "", "HID devices cannot be used on this system"},
        CliCase{"NoHidInfo", {"--simulate=nohid", "info"}, 1, "", "HID devices cannot be used on this system"},
        CliCase{"NoHidAll", {"--simulate=nohid", "info", "--all"}, 1, "", "HID devices cannot be used on this system"},
        // Refused, with the object a script that asked for JSON reads.
        CliCase{"JsonWithSend", {"--simulate", "--json", "send", "fw.bin"}, 2,
                "{\"error\":{\"exit\":2,\"fault\":\"input\",\"message\":\"--json goes with list, info",
                "--json goes with list, info, set, update, recover, bus and history only"},
        CliCase{"JsonWithReport", {"--simulate", "--json", "report", "b.tar.gz"}, 2, "{\"error\":{\"exit\":2,", "--json goes with"},
        CliCase{"JsonWithWait", {"--simulate", "--json", "wait"}, 2, "{\"error\":{\"exit\":2,", "--json goes with"},
        CliCase{"JsonWithChannel", {"--simulate", "--json", "channel", "1", "on"}, 2, "{\"error\":{\"exit\":2,", "--json goes with"},
        CliCase{"JsonWithSync", {"--simulate", "--json", "sync"}, 2, "{\"error\":{\"exit\":2,", "--json goes with"}),
    [](const auto& p) { return std::string(p.param.name); });

#ifndef _WIN32
// JSON holds Unicode only: a byte of a name that is not UTF-8 is shown as a
// terminal line shows it, never as a lone surrogate.
TEST(CliJson, ANameThatIsNotUtf8) {
  // QChar(0xDCFF) is a lone low surrogate, the form in which the byte 0xFF of an undecodable name
  // is carried in a QString here. The folder does not exist, so the trace cannot be opened and the
  // name has to appear in the error message.
  const QString nowhere = QStringLiteral("/nowhere") + QChar(0xDCFF) + QStringLiteral("/t");
  const CliRun r = orvaUsb({"--simulate", "--json", "--trace", nowhere, "info"});
  // Status 2: a trace file that cannot be opened counts as bad input, and the horn is not what
  // failed.
  EXPECT_EQ(r.status, 2) << r.err.toStdString();
  // The four backslashes of this literal are two in the output, and those are JSON's escape for
  // one: a reader that parses the object sees /nowhere\xff/t, as a terminal would show it.
  EXPECT_TRUE(r.out.contains("/nowhere\\\\xff/t")) << r.out.toStdString();
  EXPECT_FALSE(r.out.contains("\\udcff")) << r.out.toStdString();
}
#endif

// COMMAND --help: that command's usage and options, not the whole help.
TEST(CliHelp, ACommandsHelpIsItsOwn) {
  // The commands are run without --simulate: asking for help must succeed with no horn and with
  // none of the arguments the command normally requires.
  for (const char* command : {"update", "set", "bus", "history"}) {
    SCOPED_TRACE(command);
    const CliRun r = orvaUsb({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: orva-usb [global options] ") + command)) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("Simulation options")) << r.out.toStdString();
    // A bound on the length catches the help of other commands slipping in, which the check for
    // one heading would miss. A command whose own help grows to 30 lines needs this limit raised.
    EXPECT_LT(r.out.count('\n'), 30);
  }
  const CliRun update = orvaUsb({"update", "--help"});
  EXPECT_TRUE(update.out.contains("\n  --loader FILE ")) << update.out.toStdString();
  // An option of 'set' stands for the options that do not belong to 'update'.
  EXPECT_FALSE(update.out.contains("--address"));
  EXPECT_TRUE(orvaUsb({"--help"}).out.contains("Simulation options"));
  // The program's own name, not the path it was started by; the password
  // file where this platform's libpq looks.
  const CliRun whole = orvaUsbProcess({"--help"});
  // runCli() passes the bare word orva-usb as the first argument, so an in-process run would begin
  // with that name whatever the program did. Started through ORVA_USB_CLI, the program has to
  // reduce its own path to the name.
  EXPECT_TRUE(whole.out.startsWith("Usage: orva-usb [options] <command>")) << whole.out.left(200).toStdString();
#ifdef _WIN32
  EXPECT_TRUE(whole.out.contains("pgpass.conf")) << whole.out.toStdString();
  EXPECT_FALSE(whole.out.contains("~/.pgpass"));
#else
  EXPECT_TRUE(whole.out.contains("~/.pgpass"));
#endif
}

// Under --json a failed command prints one object on standard output, the
// error said on standard error, unless it printed an object of its own.
TEST(CliJsonErrors, OneObjectOnStandardOutput) {
  // Each row is a way to fail, with the word that names its kind in the error object. The words go
  // with the statuses: device with 1, input with 2, no-target with 3.
  const struct {
    QStringList args;
    int status;
    const char* fault;  // nullptr: the command's own object, no error object
  } cases[] = {
      {{"--simulate=noreply", "--json", "info"}, 1, "device"},
      {{"--simulate=horns=0", "--json", "info"}, 3, "no-target"},
      {{"--simulate", "--json", "info", "--address", "9"}, 2, "input"},
      {{"--simulate", "--json", "set", "--baud", "96000"}, 2, "input"},
      {{"--simulate", "--json", "update", "fw.bin"}, 2, "input"},  // no service key
      {{"--simulate", "--json", "bogus"}, 2, "input"},
      {{"--simulate", "--json", "bus", "check", "/nonexistent-port"}, 3, "no-target"},
      {{"--simulate=noreply", "--json", "--all", "info"}, 1, nullptr},
      {{"--simulate=nohid", "--json", "list"}, 1, "device"},
  };
  // One loop checks both kinds of row: those whose object is the error itself, and the --all row,
  // whose summary already tells each horn's failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // The options common to the rows go in front, so that each row still reads as the command it
    // tests.
    const CliRun r = orvaUsb(QStringList{"--record", "off"} + c.args);
    EXPECT_EQ(r.status, c.status) << r.err.toStdString();
    // The object is printed compactly on a single line, so one line feed means one object. A
    // second object, or an indented one, would change the count.
    EXPECT_EQ(r.out.count(QLatin1Char('\n')), 1) << r.out.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // Text that is not valid JSON parses to a null document, whose object is empty, so this stops
    // both broken JSON and an empty object before the fields are read.
    ASSERT_FALSE(object.isEmpty()) << r.out.toStdString();
    // A script must be able to tell a failed command from a summary with failures in it, so the
    // command's own object must not carry the key "error" at its top level.
    if (!c.fault) {
      EXPECT_FALSE(object.contains("error"));
      continue;
    }
    const QJsonObject error = object.value("error").toObject();
    EXPECT_EQ(error.value("fault").toString(), c.fault);
    // The object repeats the exit status, so a reader that has kept the output alone still knows
    // it; the two have to agree.
    EXPECT_EQ(error.value("exit").toInt(), c.status);
    // The same words as the line on standard error.
    EXPECT_EQ("orva-usb: " + error.value("message").toString() + "\n", r.err.split("\n").filter("orva-usb: ").last() + "\n");
  }
}

// The program around the library: its name and version, and a command
// through its own arguments and streams.
TEST(CliProgram, VersionAndACommand) {
  CliRun r = orvaUsbProcess({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(QRegularExpression("^orva-usb [0-9]+\\.[0-9]+\\.[0-9]+\n$").match(r.out).hasMatch()) << r.out.toStdString();
  EXPECT_EQ(r.err, "");
  r = orvaUsbProcess({"--simulate=report", "info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.contains("Firmware:    01.00\n")) << r.out.toStdString();
  // With the report option the simulation describes its horn on standard error, which leaves
  // standard output to the command's own text.
  EXPECT_TRUE(r.err.startsWith("simulated horn 1: address 1")) << r.err.toStdString();
}

// --licenses: the version line, every library of this build with the
// version it has and its licence, then where their licence texts are.
TEST(CliProgram, LicencesNameEveryLibrary) {
  const CliRun r = orvaUsbProcess({"--licenses"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(r.err, "");
  // The output ends with a line feed, so split() leaves an empty string as the last element. That
  // is the fourth of the extra elements counted below, and it is why the last printed line is at
  // size() - 2: with 10 libraries there are 14 elements, and the line about the texts is at index
  // 12.
  const QStringList lines = r.out.split('\n');
  EXPECT_TRUE(QRegularExpression("^orva-usb [0-9]+\\.[0-9]+\\.[0-9]+$").match(lines.value(0)).hasMatch()) << r.out.toStdString();
  // The same list the program prints from is read here through the library, so a library added to
  // it is checked without a change to this test.
  const std::vector<orva::Library> all = orva::libraries();
  ASSERT_FALSE(all.empty());
  for (const orva::Library& l : all) {
    // Asked separately, because the pattern below would not notice: with an empty version its two
    // runs of spaces join into one, and a line that has just a name and a licence would still
    // match.
    EXPECT_FALSE(l.version.isEmpty()) << "the build knows no version of " << l.name.toStdString();
    // Names and versions hold characters such as the dot that mean something in a pattern, so they
    // are escaped. MultilineOption makes ^ and $ match at each line, and the last group demands a
    // space or the line's end after the licence, so that a licence which is merely the beginning
    // of a longer one does not pass.
    const QRegularExpression line("^  " + QRegularExpression::escape(l.name) + " +" +
                                      QRegularExpression::escape(l.version) + " +" + QRegularExpression::escape(l.licence) +
                                      "( |$)",
                                  QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(r.out).hasMatch()) << l.name.toStdString() << " missing from:\n" << r.out.toStdString();
  }
  // The program, the heading, a line per library, where the texts are.
  ASSERT_EQ(lines.size(), static_cast<qsizetype>(all.size()) + 4) << r.out.toStdString();
#ifdef _WIN32
  EXPECT_TRUE(lines[lines.size() - 2].contains("\\licenses\\README.txt")) << r.out.toStdString();
#else
  EXPECT_TRUE(lines[lines.size() - 2].contains("/usr/share/doc/")) << r.out.toStdString();
#endif
}

// Checks the fields that scripts read from 'info', 'set' and 'list', each by its name and JSON
// type.
TEST(CliJson, InfoAndSetFields) {
  // The simulation takes the horn's own codes while the output speaks in plain terms: parity=3
  // comes out as "even", and stopbits=1 as 2 stop bits. A value mixed up between the two would
  // show in "parity", "stop_bits" or the summary.
  CliRun r = orvaUsb({"--simulate=fw=01.0A,address=9,baud=19200,parity=3,stopbits=1", "--json", "info"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_EQ(o["firmware"].toString(), "01.0A");
  EXPECT_EQ(o["address"].toInt(), 9);
  EXPECT_EQ(o["baud_rate"].toInt(), 19200);
  EXPECT_EQ(o["parity"].toString(), "even");
  EXPECT_EQ(o["stop_bits"].toInt(), 2);
  EXPECT_EQ(o["summary"].toString(), "Device Address: 9,   Config: 19200,E,8,2");

  // Just the rate is given. The rest of the frame has to come from the horn, since a configuration
  // is sent as a whole.
  r = orvaUsb({"--simulate", "--json", "set", "--baud", "57600"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_TRUE(o["matches"].toBool());
  EXPECT_EQ(o["device"].toObject()["baud_rate"].toInt(), 57600);
  // The address was not on the command line: 1 is what the horn held, which shows that "requested"
  // is the full set of settings sent and not the arguments alone.
  EXPECT_EQ(o["requested"].toObject()["address"].toInt(), 1);

  // Two horns and no --device: the list numbers them from 1, as strings, and the second one is
  // marked as the horn that commands would use.
  r = orvaUsb({"--simulate=horns=2", "--json", "list"});
  o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  // ASSERT, because the lines below index the array.
  ASSERT_EQ(o["devices"].toArray().size(), 2);
  EXPECT_EQ(o["devices"].toArray()[0].toObject()["selector"].toString(), "1");
  EXPECT_TRUE(o["devices"].toArray()[1].toObject()["selected"].toBool());
}

// Walks one folder through a good update, a horn lost on the way, a wrong key, files over the
// limit, a missing loader, and 'send' with ordinary, empty and interrupted transfers. The files
// are written once and shared by the steps, so a step must leave them as they were.
TEST(CliTransfer, UpdateSendAndFailures) {
#ifndef ORVA_TEST_SERVICE_KEY
  GTEST_SKIP() << "this build knows only the key's digest";
#else
  QTemporaryDir dir;
  // Fills a file of the given size with one letter. The file is closed, and so written out, when f
  // goes out of scope, which has to happen before a command reads it.
  const auto write = [&](const QString& name, int size) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'Z'));
  };
  write("RunRAM_UpdateFW.bin", 4000);
  write("fw.bin", 30000);
  // One byte over the limit: 2 * 1024 * 1024 = 2097152, so this is the smallest size that must be
  // refused.
  write("huge.bin", 2097153);
  const QMap<QString, QString> key{{"ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY}};

  // The horn receives 38208 bytes: the loader's part takes 8208 bytes of the image although its
  // file has 4000, and the 30000 bytes of firmware follow it.
  CliRun r = orvaUsb({"--simulate=report", "update", "fw.bin"}, dir.path(), key);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("loader jumps 1, received 38208 bytes")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("image accepted, firmware of 30000 bytes")) << r.err.toStdString();

  // drop=40 lets 40 reports through before the horn disconnects: the information request, the
  // header and 38 data reports, far short of the image. The horn must then not be told to restart
  // into it.
  r = orvaUsb({"--simulate=report,drop=40", "update", "fw.bin"}, dir.path(), key);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.contains(". The horn was not restarted\n")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("loader jumps 0")) << r.err.toStdString();

  r = orvaUsb({"--simulate", "update", "fw.bin"}, dir.path(), {{"ORVA_SERVICE_KEY", "not-the-key"}});
  EXPECT_EQ(r.status, 2);
  // The whole of standard error is compared, so nothing else, such as a line that an update has
  // begun, may come before the refusal.
  EXPECT_EQ(r.err, "orva-usb: wrong service key\n");

  // The two commands share the limit but name the file differently: 'update' speaks of a firmware
  // file, 'send' of a file, since it sends bytes of any kind.
  r = orvaUsb({"--simulate", "update", "huge.bin"}, dir.path(), key);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orva-usb: File Size > 2MB: the firmware file 'huge.bin' is larger than 2 MiB\n");
  r = orvaUsb({"--simulate", "send", "huge.bin"}, dir.path(), key);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orva-usb: File Size > 2MB: the file 'huge.bin' is larger than 2 MiB\n");

  // A loader named on the command line replaces the one in the folder. When it is missing the
  // command must fail and not fall back to RunRAM_UpdateFW.bin, which is there.
  r = orvaUsb({"--simulate", "update", "fw.bin", "--loader", "nowhere.bin"}, dir.path(), key);
  EXPECT_EQ(r.status, 2);
  // The platform's words, without the full stop Windows ends them with: an
  // error line ends without one.
  QString reason = testing::noSuchFile();
  if (reason.endsWith('.')) reason.chop(1);
  EXPECT_EQ(r.err, "orva-usb: cannot open 'nowhere.bin': " + reason + "\n");

  // No key is passed here or in the later uses of 'send': unlike 'update' it does not ask for one.
  r = orvaUsb({"--simulate", "send", "fw.bin"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  // An empty file: a header that announces 0 bytes, no data report, and a
  // warning that it was empty.
  {
    QFile empty(dir.filePath("empty-send.bin"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  }
  // The trace records what went to the horn, which is the way to see that no data report followed
  // the header.
  r = orvaUsb({"--simulate=report", "--trace", dir.filePath("empty.trace"), "send", "empty-send.bin"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "Sent 0 bytes.\n");
  EXPECT_TRUE(r.err.contains("orva-usb: warning: the file was empty: the horn was told of a transfer of 0 bytes, and no "
                             "data report followed\n")) << r.err.toStdString();
  QFile emptyTrace(dir.filePath("empty.trace"));
  ASSERT_TRUE(emptyTrace.open(QIODevice::ReadOnly));
  // trimmed() drops the final line feed, which would otherwise leave an empty element and make the
  // count 2.
  const QList<QByteArray> written = emptyTrace.readAll().trimmed().split('\n');
  // One line also means that 'send' asks the horn nothing first; an information request would be a
  // second report in the trace.
  ASSERT_EQ(written.size(), 1) << "the header alone";
  EXPECT_TRUE(written[0].startsWith("W 65: 00 31 ")) << written[0].toStdString();
  // Three reports get through: the header and two data reports of 64 bytes each. The third data
  // report fails, hence the offset 2 * 64 = 128 in the message.
  r = orvaUsb({"--simulate=drop=3", "send", "fw.bin"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.contains("the transfer did not complete: the horn stopped taking reports at offset 128: device "
                             "disconnected")) << r.err.toStdString();
#endif
}

// The image reaches the horn, but the restart command does not: the horn
// still runs its old firmware, and the update has failed.
TEST(CliTransfer, AFailedRestartFailsTheUpdate) {
#ifndef ORVA_TEST_SERVICE_KEY
  GTEST_SKIP() << "this build knows only the key's digest";
#else
  QTemporaryDir dir;
  // Small files keep the number of reports low enough to work out by hand. The loader's size does
  // not matter to that number, as its part of the image is 8208 bytes either way.
  for (const auto& [name, size] : {std::pair{"RunRAM_UpdateFW.bin", 300}, std::pair{"fw.bin", 100}}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'Z'));
  }
  // The information request, the header and ceil((8208 + 100) / 64) = 130
  // data reports get through.
  const CliRun r = orvaUsb({"--simulate=report,drop=132", "update", "fw.bin"}, dir.path(),
                           {{"ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY}});
  EXPECT_EQ(r.status, 1);
  // Standard output tells what was achieved, so it must not mention the restart command that could
  // not be sent.
  EXPECT_FALSE(r.out.contains("Jump Loader")) << r.out.toStdString();
  EXPECT_TRUE(r.err.contains("orva-usb: the firmware image was sent, but \"Jump Loader\" could not be sent: device "
                             "disconnected. The horn was not restarted\n")) << r.err.toStdString();
  // The image arrived whole, 8208 + 100 = 8308 bytes, yet the status is 1: bytes received are no
  // update until the horn has been restarted. The 130 reports could carry 8320 bytes; the 12 bytes
  // of padding at the end are not counted.
  EXPECT_TRUE(r.err.contains("loader jumps 0, received 8308 bytes")) << r.err.toStdString();
#endif
}

// An update folder: the loader and a firmware file.
struct UpdateFolder {
  // Removed with everything in it when the UpdateFolder goes, so the object has to live as long as
  // the runs that use it.
  QTemporaryDir dir;
  // EXPECT, because a constructor cannot hold gtest's ASSERT macros. A file that could not be
  // written shows up here first, and again in the runs that need it.
  UpdateFolder() {
    for (const auto& [name, size] : {std::pair{"RunRAM_UpdateFW.bin", 4000}, std::pair{"fw.bin", 30000}}) {
      QFile f(dir.filePath(name));
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(size, 'Z'));
    }
  }
  // The run takes place inside the folder, so that "fw.bin" in a test's arguments names this
  // folder's file. The key is passed with every command, including those that do not use it.
  CliRun run(const QStringList& args) const {
    return orvaUsb(args, dir.path(), {{"ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY_OR_EMPTY}});
  }
};

// After "Jump Loader" the update waits for the horn to come back and tells
// its version before and after.
TEST(CliUpdate, TheHornsReturnIsWaitedFor) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  const UpdateFolder folder;
  struct Case {
    const char* name;
    QStringList args;
    int status;
    const char* out;
    const char* err;  // the whole of standard error
  };
  // The status says how far the result can be trusted: 0 when the horn came back, with a warning
  // if its version did not change; 4 when it came back but its earlier version was unknown; 1 when
  // it did not come back, came back as another type, or was refused the image. With --no-wait, 0
  // means that the image and the restart command were sent.
  const std::vector<Case> cases = {
      {"LeavesTheBusAndReturns", {"--simulate=fwafter=01.07,restart=20", "update", "fw.bin"}, 0,
       "Firmware image of 38208 bytes sent (the file's 30000 after the loader's 8208); \"Jump Loader\" sent.\n"
       "Firmware: 01.00 -> 01.07\n", ""},
      {"StaysOnTheBus", {"--simulate=fwafter=01.0A", "update", "fw.bin"}, 0, "Firmware: 01.00 -> 01.0A\n", ""},
      {"SameVersion", {"--simulate=restart=0", "update", "fw.bin"}, 0, "Firmware: 01.00 -> 01.00\n",
       "orva-usb: warning: the horn came back with firmware 01.00, the version it had before: it may have rejected "
       "the image\n"},
      {"NeverReturns", {"--simulate=restart=600000", "update", "fw.bin", "--timeout", "0.3"}, 1,
       "\"Jump Loader\" sent.\n",
       "orva-usb: the horn did not come back within 0.3 s (last: no horn with serial number SIM0001 is present)\n"},
      {"ReturnsAsAnotherType", {"--simulate=typeafter=B2,restart=0", "update", "fw.bin"}, 1, "\"Jump Loader\" sent.\n",
       "orva-usb: after the restart it answers as device type B2, not as the horn\n"},
      {"AnotherTypeGetsNoImage", {"--simulate=type=B2", "update", "fw.bin"}, 1, "",
       "orva-usb: the device answers as type B2, not as the horn; no image was sent\n"},
      {"WrongSignatureGetsNoImage", {"--simulate=signature=DEADBEEF", "update", "fw.bin", "--no-wait"}, 1, "",
       "orva-usb: the device's reply lacks the horn family's signature; no image was sent\n"},
      // Silent before (it was still taking an interrupted transfer's data),
      // back after with the version it had: nothing confirms the image.
      {"VersionBeforeUnknown", {"--simulate=pending=5,fwafter=01.07", "update", "fw.bin"}, 4,
       "Firmware: -- -> 01.00 (unconfirmed)\n",
       "orva-usb: the horn came back with firmware 01.00, but its version before the update was unknown (it did not "
       "answer): nothing confirms that it took the image\n"},
      {"NotWaitedFor", {"--simulate=fwafter=01.07,restart=600000", "update", "fw.bin", "--no-wait"}, 0,
       "Firmware: 01.00 before; the horn's return was not waited for (--no-wait)\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = folder.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(c.out)) << r.out.toStdString();
    // A log of a line names the horn and the file first, once it is asked.
    const QString heading = r.err.startsWith("Updating ") ? r.err.section('\n', 0, 0) + '\n' : QString();
    // The heading is taken off before the exact comparison, because it holds sizes and details
    // that are not the point of these cases. It may be absent, as when the device turns out to be
    // of another type, but if there is one it has to name the horn and the file.
    EXPECT_TRUE(heading.isEmpty() || (heading.startsWith("Updating SIM0001 (") && heading.contains(") with fw.bin (")))
        << heading.toStdString();
    // Equality and not contains(): a stray warning after a good update would fail here, and so
    // would a missing one.
    EXPECT_EQ(r.err.mid(heading.size()), c.err);
    // After a failure a line with versions could be read as a finished update, so there must be
    // none. Status 4 is left out because it prints such a line on purpose, marked as unconfirmed.
    if (c.status != 0 && c.status != 4) {
      EXPECT_FALSE(r.out.contains("Firmware:")) << r.out.toStdString();
    }
  }
}

TEST(CliUpdate, JsonFields) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  const UpdateFolder folder;
  CliRun r = folder.run({"--simulate=fwafter=01.07,restart=0", "--json", "update", "fw.bin"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  // keys() returns the names in sorted order, so this does not depend on how the object was
  // printed. It is the full list: adding or renaming a field means changing this line, and with it
  // the scripts that read the object.
  EXPECT_EQ(o.keys(), (QStringList{"bytes", "device", "firmware_after", "firmware_before", "result", "seconds"}));
  EXPECT_EQ(o["device"].toString(), "ORVA-Horn-MRTU, Alarm Horn");
  EXPECT_EQ(o["firmware_before"].toString(), "01.00");
  EXPECT_EQ(o["firmware_after"].toString(), "01.07");
  // The size of the image, 8208 + 30000, and not of the firmware file.
  EXPECT_EQ(o["bytes"].toInt(), 38208);
  EXPECT_GT(o["seconds"].toDouble(), 0);
  EXPECT_EQ(o["result"].toString(), "updated");

  // A failed update says so in its object too, and in its status.
  r = folder.run({"--simulate=restart=600000", "--json", "update", "fw.bin", "--timeout", "0"});
  // With a timeout of 0 the wait is over at once, and the failure is reported the same way as
  // after a longer wait.
  EXPECT_EQ(r.status, 1);
  o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_EQ(o["result"].toString(), "failed");
  EXPECT_TRUE(o["firmware_after"].isNull());
  EXPECT_TRUE(o["error"].toString().startsWith("the horn did not come back within 0 s")) << r.out.toStdString();

  // Without waiting, the run cannot say "updated": the result is "sent", with status 0, and no
  // version after the update is given.
  r = folder.run({"--simulate", "--json", "update", "fw.bin", "--no-wait"});
  EXPECT_EQ(r.status, 0);
  o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_EQ(o["result"].toString(), "sent");
  EXPECT_TRUE(o["firmware_after"].isNull());
}

// Every horn at once: a summary, and the worst of the horns' statuses.
TEST(CliAll, EveryHornAtOnce) {
  const UpdateFolder folder;
  // Without the key just the update cases are left out; the info and set cases still run in such a
  // build.
  const bool key = !QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty();
  struct Case {
    const char* name;
    QStringList args;
    int status;
    QStringList results;  // each horn's, in order
    const char* err;      // in standard error
  };
  // In the simulation options a number and a colon limit an option to one horn, counted from 1:
  // fwafter=01.07,2:fwafter=01.00 gives 01.07 to horns 1 and 3 and 01.00 to horn 2. One horn's
  // trouble must not keep the others from finishing, so their results stay "ok" or "updated" while
  // the run's status becomes 1. An unchanged version is a warning and leaves the status at 0.
  const std::vector<Case> cases = {
      {"Info", {"--simulate=horns=3,2:fw=01.09", "info"}, 0, {"ok", "ok", "ok"}, ""},
      {"InfoOneSilent", {"--simulate=horns=3,2:noreply", "info"}, 1, {"ok", "failed", "ok"},
       "orva-usb: horn 2 (sim:1): the horn did not answer: no input report within 1000 ms (a horn left in the "
       "middle of a firmware transfer answers again after 'orva-usb recover')\n"},
      {"InfoOneHeld", {"--simulate=horns=3,3:inuse", "info"}, 1, {"ok", "ok", "failed"},
       "orva-usb: horn 3 (sim:2): The horn was found but cannot be opened: the horn is in use by another program."},
      {"Set", {"--simulate=horns=3,report", "set", "--baud", "9600"}, 0, {"ok", "ok", "ok"},
       "simulated horn 3: address 1, baud 9600,"},
      {"SetOneGoneBeforeTheReadBack", {"--simulate=horns=3,1:drop=2", "set", "--address", "9"}, 1,
       {"failed", "ok", "ok"}, "horn 1 (sim:0): the settings were sent, but the read-back failed"},
      {"Update", {"--simulate=horns=3,restart=0,fwafter=01.07", "update", "fw.bin"}, 0,
       {"updated", "updated", "updated"}, ""},
      {"UpdateOneUnchanged", {"--simulate=horns=3,fwafter=01.07,2:fwafter=01.00", "update", "fw.bin"}, 0,
       {"updated", "unchanged", "updated"}, "orva-usb: horn 2 (sim:1): warning: the horn came back with firmware 01.00"},
      {"UpdateOneOfAnotherType", {"--simulate=horns=3,restart=0,fwafter=01.07,3:typeafter=B2", "update", "fw.bin"}, 1,
       {"updated", "updated", "failed"}, "horn 3 (sim:2): after the restart it answers as device type B2"},
      {"UpdateOneHeld", {"--simulate=horns=3,fwafter=01.07,2:inuse", "update", "fw.bin", "--timeout", "5"}, 1,
       {"updated", "failed", "updated"}, "horn 2 (sim:1): The horn was found but cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.args.contains("update") && !key) continue;
    // Text and JSON have to tell the same story, so each case runs in both forms and both are
    // reduced to the same list of results.
    for (const bool json : {false, true}) {
      const CliRun r = folder.run(c.args + QStringList{"--all"} + (json ? QStringList{"--json"} : QStringList{}));
      EXPECT_EQ(r.status, c.status) << r.err.toStdString();
      EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
      QStringList results;
      if (json) {
        const QJsonArray horns = QJsonDocument::fromJson(r.out.toUtf8()).object()["horns"].toArray();
        for (int i = 0; i < horns.size(); ++i) {
          const QJsonObject h = horns[i].toObject();
          // Selectors count from 1 and the simulated paths from 0, so horn 1 is sim:0. Checking
          // both also shows that the rows keep the horns' order although the horns are worked on
          // at the same time.
          EXPECT_EQ(h["selector"].toString(), QString::number(i + 1));
          EXPECT_EQ(h["path"].toString(), QStringLiteral("sim:%1").arg(i));
          // Both directions are checked: a failed horn carries its reason, and a horn that did not
          // fail has no "error" key at all.
          EXPECT_EQ(h.contains("error"), h["result"] == "failed");
          results << h["result"].toString();
        }
      } else {
        // A header, then one row per horn: its selector, path, ..., result.
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // Stops before lines[0] is read from an empty list, which is what a command that printed
        // nothing would leave.
        ASSERT_FALSE(lines.isEmpty()) << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith("HORN  DEVICE  ")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith("  RESULT")) << lines[0].toStdString();
        // Begins at 1 to pass over the header, which also makes i the selector expected in that
        // row.
        for (int i = 1; i < lines.size(); ++i) {
          // Columns are at least two spaces apart, while a single space can be part of a cell. The
          // Modbus text itself contains a wider gap ("1,   Config") and so falls into two pieces,
          // which is why just the first two cells and the last one are used.
          const QStringList cells = lines[i].split(QRegularExpression("  +"));
          EXPECT_EQ(cells.value(0), QString::number(i));
          EXPECT_EQ(cells.value(1), QStringLiteral("sim:%1").arg(i - 1));
          // A failed row reads "failed: reason"; the part before the first colon is the result, in
          // the same word as in the JSON.
          results << cells.last().section(':', 0, 0);
        }
      }
      EXPECT_EQ(results, c.results) << r.out.toStdString();
    }
  }
}

// The update's summary holds each horn's versions before and after.
TEST(CliAll, UpdateSummaryTable) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  const UpdateFolder folder;
  // Each row shows a different course: horn 1 goes from 01.00 to 01.07, horn 2 starts from its own
  // version 00.09, and horn 3 returns as another type.
  const CliRun r = folder.run({"--simulate=horns=3,restart=0,fwafter=01.07,2:fw=00.09,3:typeafter=C3", "update", "--all",
                               "fw.bin", "--timeout", "5"});
  EXPECT_EQ(r.status, 1);
  // The table is compared to the last space, so that the widths and the order of the columns are
  // covered as well. Horn 3 has "--" for its version after the update, since what answered was not
  // accepted as the horn.
  EXPECT_EQ(r.out,
            "HORN  DEVICE  SERIAL   BEFORE  AFTER  RESULT\n"
            "1     sim:0   SIM0001  01.00   01.07  updated\n"
            "2     sim:1   SIM0002  00.09   01.07  updated\n"
            "3     sim:2   SIM0003  01.00   --     failed: after the restart it answers as device type C3, not as the horn\n");
}

// Input files that must never reach the horn as an image, and a trace that
// must never empty an input. Nothing is sent and nothing waits.
TEST(CliTransfer, BadInputsAreRefusedBeforeAnythingIsSent) {
  QTemporaryDir dir;
  // Returns the path, and closes the file on the way out, so its content is on the disk before a
  // command opens it.
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  // The loader and its copy hold the same 300 bytes under different names, so the copy can be
  // recognised by its content alone. The firmware is made of another letter, to be neither.
  write("RunRAM_UpdateFW.bin", QByteArray(300, 'L'));
  write("loader-copy.bin", QByteArray(300, 'L'));
  write("fw.bin", QByteArray(100, 'F'));
  write("empty.bin", {});
  write("empty-loader.bin", {});
#ifndef _WIN32
  // Nothing ever writes to this FIFO, and an ordinary open for reading waits for a writer. A
  // command that did not look at the kind of file first would hang here and not fail.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
#endif
  const QMap<QString, QString> key{{"ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY_OR_EMPTY}};

  struct Case {
    const char* name;
    QStringList args;
    const char* err;
  };
  // The trace cases name the same file in different ways: plainly, with ./ in front, and by its
  // full path. Comparing the names as text would miss the last two. The record is more than one
  // file, so its queue, the queue's lock and SQLite's journal are covered too.
  const std::vector<Case> cases = {
      {"EmptyFirmware", {"update", "empty.bin"}, "orva-usb: the firmware file 'empty.bin' is empty; nothing was sent\n"},
      {"EmptyLoader", {"update", "fw.bin", "--loader", "empty-loader.bin"},
       "orva-usb: the loader 'empty-loader.bin' is empty; nothing was sent\n"},
#ifndef _WIN32
      {"FifoFirmware", {"update", "fifo"}, "cannot open 'fifo': not a regular file"},
      {"FifoSend", {"send", "fifo"}, "cannot open 'fifo': not a regular file"},
      {"DeviceSend", {"send", "/dev/zero"}, "cannot open '/dev/zero': not a regular file"},
#endif
      {"DirectorySend", {"send", "."}, "cannot open '.': Is a directory"},
      {"TraceIsFirmware", {"--trace", "fw.bin", "update", "fw.bin"}, "--trace names 'fw.bin', which this command reads"},
      {"LoaderAsFirmware", {"update", "RunRAM_UpdateFW.bin"},
       "'RunRAM_UpdateFW.bin' is the loader RunRAM_UpdateFW.bin, not a firmware file: pick the firmware"},
      {"LoaderCopyAsFirmware", {"update", "loader-copy.bin"},
       "'loader-copy.bin' holds the same bytes as the loader RunRAM_UpdateFW.bin, not a firmware file"},
      {"TraceIsLoader", {"--trace", "./RunRAM_UpdateFW.bin", "update", "fw.bin"}, "which this command reads"},
      {"TraceIsSendFile", {"--trace", dir.filePath("fw.bin"), "send", "fw.bin"}, "which this command reads"},
      {"TraceIsTheRecord", {"--record", "record.sqlite", "--trace", "record.sqlite", "info"},
       "--trace names 'record.sqlite', which keeps the tool's record"},
      {"TraceIsTheRecordsQueue", {"--record", "record.sqlite", "--trace", "./record.sqlite.queue", "info"},
       "which keeps the tool's record"},
      {"TraceIsTheQueuesLock", {"--record", "record.sqlite", "--trace", "record.sqlite.queue.lock", "info"},
       "which keeps the tool's record"},
      {"TraceIsTheJournal", {"--record", "record.sqlite", "--trace", "record.sqlite-journal", "info"},
       "which keeps the tool's record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the key an update stops at the key and would not get as far as the message expected
    // here.
    if (c.args.contains("update") && QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) continue;
    const CliRun r = orvaUsb(QStringList{"--simulate=report"} + c.args, dir.path(), key);
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
    // This reads the line that --simulate=report adds, and shows that the refusal came before any
    // byte of an image went out.
    EXPECT_TRUE(r.err.contains("received 0 bytes")) << "nothing sent: " << r.err.toStdString();
  }
  // Looked at once, after all the cases: opening a trace file for writing empties it, so one case
  // that opened it before checking its name would leave fw.bin with 0 bytes.
  QFile fw(dir.filePath("fw.bin"));
  ASSERT_TRUE(fw.open(QIODevice::ReadOnly));
  EXPECT_EQ(fw.readAll(), QByteArray(100, 'F')) << "the trace never empties an input";
  // The loader was also named as a trace, and must still have its 300 bytes.
  EXPECT_EQ(QFileInfo(dir.filePath("RunRAM_UpdateFW.bin")).size(), 300);
}

#ifndef _WIN32
// Files under /proc claim no size; they are read to their end all the same.
TEST(CliTransfer, FilesWithoutASizeAreReadToTheirEnd) {
  // In-process, /proc/self is the test program's own entry, so the file is there on any Linux. Its
  // content changes from run to run, so the test asks just that something was sent.
  const CliRun r = orvaUsb({"--simulate=report", "send", "/proc/self/status"});
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  // A command that took the claimed size as the amount to read would send nothing and print this.
  EXPECT_FALSE(r.out.contains("Sent 0 bytes")) << r.out.toStdString();
  EXPECT_FALSE(r.err.contains("received 0 bytes")) << r.err.toStdString();
}
#endif

#ifndef _WIN32
// A file name that is not UTF-8 still names the file, and messages show it
// as it was given.
TEST(CliNames, FileNamesThatAreNotUtf8) {
  QTemporaryDir dir;
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the name cannot be turned into text
  // and back by an ordinary UTF-8 conversion.
  const QByteArray name("\xff\xfe.bin");
  // The path is put together as bytes, and the file made with fopen(), to keep QString and its
  // conversions out of the making of the name.
  const QByteArray full = dir.path().toLocal8Bit() + "/" + name;
  FILE* file = std::fopen(full.constData(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("payload", file);
  std::fclose(file);

  QProcess p;
  p.setWorkingDirectory(dir.path());
  // The shell's printf makes the raw bytes, as QProcess takes its arguments as QStrings. The octal
  // numbers are the bytes: \377 is 0xFF, \376 is 0xFE and \375 is 0xFD. The first run finds its
  // file, the second names one that does not exist, and the third uses such a name for the record;
  // the semicolons let each run whatever became of the one before.
  p.start("/bin/sh", {"-c", QStringLiteral("'%1' --simulate=report send \"$(printf '\\377\\376.bin')\"; "
                                           "'%1' --simulate send \"$(printf '\\377\\375.bin')\"; "
                                           "'%1' --record \"$(printf 'r\\377c.sqlite')\" --simulate info")
                               .arg(ORVA_USB_CLI)});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QByteArray out = p.readAllStandardOutput();
  const QByteArray err = p.readAllStandardError();
  // "payload" is 7 bytes long, so the count shows that the right file was opened and read.
  EXPECT_TRUE(out.contains("Sent 7 bytes.")) << err.toStdString();
  EXPECT_TRUE(err.contains("orva-usb: cannot open '\xff\xfd.bin': No such file or directory\n")) << err.toStdString();
  // SQLite names its files in UTF-8 only: such a record's name is refused,
  // not taken for another file.
  EXPECT_TRUE(err.contains("orva-usb: the record's file name 'r\xff" "c.sqlite' is not UTF-8 text")) << err.toStdString();
  // Besides the message, the folder must hold no SQLite file under any name, including a repaired
  // form of the one given.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter("sqlite"), QStringList());
}
#endif

#ifndef _WIN32
// A trace that cannot be written is said once; the job itself goes on, and
// the run then fails: the record asked for is incomplete.
TEST(CliTrace, WriteErrorsAreReportedOnce) {
  // /dev/full accepts being opened and fails every write with "No space left on device", so the
  // failure comes when the first report is traced and not at the start.
  const CliRun r = orvaUsbProcess({"--simulate", "--trace", "/dev/full", "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.contains("Firmware:    01.00"));
  // The whole of standard error: the information request and its answer both belong in the trace,
  // yet the failure is told a single time.
  EXPECT_EQ(r.err, "orva-usb: cannot write trace file '/dev/full': No space left on device\n");
}
#endif

#ifndef _WIN32
// What could not be written is a failure: standard output that is full, a
// trace nobody reads.
TEST(CliOutput, OutputThatCannotBeWrittenFails) {
  // Three commands that print in different ways: a JSON object, a table of devices and the line
  // that 'wait' ends with.
  for (const QStringList& args : {QStringList{"--simulate", "--json", "info"}, QStringList{"--simulate", "list"},
                                  QStringList{"--simulate", "wait"}}) {
    QProcess p;
    // Has to be set before start(). The output may sit in a buffer until the program ends, so an
    // exit that ignored the last flush would return 0 here.
    p.setStandardOutputFile("/dev/full");
    p.start(QStringLiteral(ORVA_USB_CLI), args);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1) << args.join(' ').toStdString();
    EXPECT_EQ(p.readAllStandardError(), "orva-usb: cannot write to standard output: No space left on device\n");
  }
  QTemporaryDir dir;
  const QString fifo = dir.filePath("fifo");
  // Opening a FIFO for writing waits until someone reads it. With no reader the command must say
  // so and end, not wait.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const CliRun r = orvaUsb({"--simulate", "--trace", fifo, "info"});
  // A trace that cannot be opened is bad input, status 2, as in ANameThatIsNotUtf8; one that fails
  // while being written gives 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orva-usb: trace file: cannot open '" + fifo + "': a FIFO that nothing reads\n");
}

// On a terminal too, a key in the environment is used: no prompt stalls an
// attended script.
TEST(CliKey, TheEnvironmentsKeyIsUsedOnATerminal) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  if (!QFileInfo::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give the program a terminal";
  QTemporaryDir dir;
  for (const auto& [name, size] : {std::pair{"RunRAM_UpdateFW.bin", 300}, std::pair{"fw.bin", 100}}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'Z'));
  }
  QProcess p;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Set in the environment of script(1), from which the program inherits it.
  environment.insert("ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY_OR_EMPTY);
  p.setProcessEnvironment(environment);
  p.setWorkingDirectory(dir.path());
  // script(1) runs it with a pseudo-terminal as its standard streams.
  p.start("/usr/bin/script", {"-qec", QStringLiteral("'%1' --simulate update fw.bin --no-wait").arg(ORVA_USB_CLI),
                              "/dev/null"});
  // If the program did prompt, nobody would type a key, and the run would end here at the time
  // limit.
  ASSERT_TRUE(p.waitForFinished(60000));
  // The program's standard output and standard error are the same pseudo-terminal, and script(1)
  // copies it to its own standard output, so a prompt would be seen whichever stream it was
  // written to.
  const QString seen = QString::fromLocal8Bit(p.readAllStandardOutput());
  // The option -e makes script(1) return the status of the command it ran; otherwise 0 would say
  // nothing about the update.
  EXPECT_EQ(p.exitCode(), 0) << seen.toStdString();
  EXPECT_FALSE(seen.contains("Service key:")) << seen.toStdString();
  EXPECT_TRUE(seen.contains("\"Jump Loader\" sent.")) << seen.toStdString();
}

// A signal at the key prompt ends the program as it would have ended it,
// and the terminal gets its echo back whichever signal it was.
TEST(CliKey, EverySignalAtThePromptRestoresTheTerminal) {
  if (!QFileInfo::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give the program a terminal";
  QTemporaryDir dir;
  QFile fw(dir.filePath("fw.bin"));
  ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
  fw.write(QByteArray(100, 'Z'));
  // Closed explicitly because f stays in scope for the whole test, and the program must find the
  // 100 bytes on the disk.
  fw.close();
  // In the foreground of a terminal (script(1) gives one), as a person runs
  // it; the signal comes while the prompt waits for the key.
  QFile script(dir.filePath("prompt.sh"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The inner bash writes its own process number and then execs the program, which keeps that
  // number, so the signal a second later reaches the program itself. It stays in the foreground,
  // as reading from the terminal requires. "ulimit -c 0" keeps SIGQUIT from leaving a core file.
  // At the end stty lists the terminal's settings, one per line after tr, and grep keeps the line
  // that is exactly "echo" or "-echo".
  script.write(R"(ulimit -c 0
(sleep 1; kill -$SIG $(cat pid)) & bash -c 'echo $$ >pid; exec "$ORVA" --simulate update fw.bin'
echo "status $?"
stty -a | tr ' ;' '\n\n' | grep -x -- '-\?echo'
)");
  script.close();
  // A shell reports a process that a signal ended as 128 plus the signal's number: SIGHUP is 1,
  // SIGINT 2, SIGQUIT 3 and SIGTERM 15, hence 129, 130, 131 and 143.
  for (const auto& [signal, status] : {std::pair{"INT", 130}, std::pair{"TERM", 143}, std::pair{"HUP", 129},
                                       std::pair{"QUIT", 131}}) {
    SCOPED_TRACE(signal);
    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With a key in the environment there would be no prompt, and the signal would arrive in the
    // middle of something else.
    environment.remove("ORVA_SERVICE_KEY");
    environment.insert("ORVA", ORVA_USB_CLI);
    environment.insert("SIG", signal);
    p.setProcessEnvironment(environment);
    p.setWorkingDirectory(dir.path());
    p.start("/usr/bin/script", {"-qec", "bash prompt.sh", "/dev/null"});
    ASSERT_TRUE(p.waitForFinished(60000));
    // A terminal turns each line feed into a carriage return and a line feed; without the returns
    // the texts below can be compared as written.
    const QString seen = QString::fromLocal8Bit(p.readAllStandardOutput()).remove('\r');
    EXPECT_TRUE(seen.contains(QStringLiteral("status %1\n").arg(status))) << seen.toStdString();
    // The line feed in front matters: it keeps "-echo", the state of a terminal that still hides
    // what is typed, from matching.
    EXPECT_TRUE(seen.endsWith("\necho\n")) << seen.toStdString();
  }
}

// Ctrl-C or SIGTERM during a flash: the horn's transfer ends with zero
// reports, no "Jump Loader" follows, and the status tells the signal.
TEST(CliCancel, ASignalCancelsTheFlashSafely) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  QTemporaryDir dir;
  // The large firmware file makes the paced transfer last several seconds, which leaves room for
  // the signal to arrive inside it.
  for (const auto& [name, size] : {std::pair{"RunRAM_UpdateFW.bin", 4000}, std::pair{"fw.bin", 600000}}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'Z'));
  }
  struct Case {
    int signal;
    int status;
  };
  // Ctrl-C, kill, a closed terminal or SSH session, Ctrl-\\.
  const std::vector<Case> cases = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGQUIT, 131}};
  // Every run at once, each in its own transfer: 9541 reports at 1 ms each,
  // the signal sent once the run's trace shows a hundred of them, so that it
  // comes in the middle however slowly the run started.
  std::vector<std::unique_ptr<QProcess>> runs;
  // What each run has said so far on standard error. It is collected as the runs go, because
  // reading takes it out of the QProcess, and the messages at the end need all of it.
  std::vector<QByteArray> said(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto p = std::make_unique<QProcess>();
    // waitForReadyRead() watches the current read channel, which is standard output by default;
    // the update's progress and its cancellation are told on standard error.
    p->setReadChannel(QProcess::StandardError);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY_OR_EMPTY);
    // A record of its own for each run, so that four programs ending at about the same time do not
    // wait for one another's locks, and nobody's real record is touched.
    environment.insert("ORVA_RECORD", dir.filePath(QStringLiteral("record%1.sqlite").arg(i)));
    p->setProcessEnvironment(environment);
    p->setWorkingDirectory(dir.path());
    p->start(QStringLiteral(ORVA_USB_CLI),
             {"--simulate=pace=1000,report", "--trace", QStringLiteral("run%1.trace").arg(i), "update", "fw.bin"});
    ASSERT_TRUE(p->waitForStarted());
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    runs.push_back(std::move(p));
  }
  std::vector<bool> signalled(cases.size(), false);
  // One limit for the four runs together. When it passes, the runs not yet signalled are left so,
  // and the check after the loop tells what they had said.
  QDeadlineTimer bound(60000);
  // Goes round the runs until none is left to wait for: a pass sets waiting again for each run
  // whose trace is still too short.
  for (bool waiting = true; waiting && !bound.hasExpired();) {
    waiting = false;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      QProcess& p = *runs[i];
      // A run that has its signal must not get a second, which would stop it at once and not
      // safely. One that ended early is passed over too, and is reported below as not signalled.
      if (signalled[i] || p.state() != QProcess::Running) continue;
      // The 20 ms serve as the pause between two looks at the trace, and reading here keeps the
      // pipe empty so that the program is never held up by it.
      p.waitForReadyRead(20);
      said[i] += p.readAllStandardError();
      QFile trace(dir.filePath(QStringLiteral("run%1.trace").arg(i)));
      // The trace may not exist yet while the program is starting, which counts the same as being
      // too short. Each traced report is one line, so line feeds count the reports.
      if (!trace.open(QIODevice::ReadOnly) || trace.readAll().count('\n') < 100) {
        waiting = true;
        continue;
      }
      ::kill(static_cast<pid_t>(p.processId()), cases[i].signal);
      signalled[i] = true;
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    QProcess& p = *runs[i];
    SCOPED_TRACE(c.signal);
    // Tells a run that was never in its transfer apart from one that took the signal badly.
    EXPECT_TRUE(signalled[i]) << "no transfer in the trace within 60 s: " << said[i].toStdString();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), c.status);
    // The part read during the loop comes first, then the rest, so that the check for the
    // beginning of the text sees the output in order.
    const QString err = QString::fromLocal8Bit(said[i] + p.readAllStandardError());
    EXPECT_TRUE(err.startsWith("Updating SIM0001 (01.00) with fw.bin (586 KiB)\n"
                               "orva-usb: cancelling safely; a second Ctrl-C or SIGTERM stops at once\n"))
        << err.toStdString();
    // The horn waits for the full length that the header announced, 8208 + 600000 = 608208 bytes,
    // so the cancelled run still delivers that many. Stopping short would leave it waiting for
    // data, deaf to the next command.
    EXPECT_TRUE(err.contains("loader jumps 0, received 608208 bytes")) << "the whole transfer, its rest zeros";
    // The horn's own view: it expects nothing more, holds no image and still runs the firmware it
    // had.
    EXPECT_TRUE(err.contains("firmware 01.00, expecting 0 reports, image none")) << err.toStdString();
    EXPECT_TRUE(err.endsWith("orva-usb: cancelled: the rest of the transfer went out as zero reports and no \"Jump "
                             "Loader\" followed; the horn keeps its firmware\n"))
        << err.toStdString();
  }
}

// The ways a run can lose its output or be told to stop while horns are
// mid-transfer, as scripts and production lines meet them. None leaves a
// horn waiting for the rest of its transfer: the transfer ends whole, the
// run's status says what was lost (never 0, never death by SIGPIPE), and
// the record says how each horn's update ended.
TEST(CliWaysOut, NoneLeavesAHornMidTransfer) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  // The script does what a user's shell would do, and leaves the program's status in a file,
  // because the status of the last command in a pipeline is not the program's.
  struct Case {
    const char* name;
    QString script;  // bash, in a folder with fw.bin and the loader; writes the run's status to ./status
    int status;
    QString err;         // standard error holds this (./err where the script keeps it)
    // One record per horn, so an --all run over two horns leaves 2 and an 'info' leaves 0.
    int updates;         // records of updates, each ended whole
    const char* result = nullptr;  // what each update's record says; by default updated or unchanged
  };
  // big.bin: 600,000 bytes, some 9 s of reports at this pace, so that every
  // signal comes mid-transfer.
  // `begun N` waits (at most 60 s) until N transfers have said they started:
  // a loaded machine can take more than a second to start a sanitized build.
  const QString big = QStringLiteral(
      "cat fw.bin fw.bin fw.bin fw.bin >big.bin; "
      "begun() { for i in $(seq 600); do [ \"$(grep -cE '^Updating|: started' err 2>/dev/null)\" -ge $1 ] && return; "
      "sleep 0.1; done; }; ");
  // The line that the first signal brings in each of the signal cases. It is kept apart so that a
  // case can add what has to follow it directly.
  const QString safely = QStringLiteral("orva-usb: cancelling safely; a second Ctrl-C or SIGTERM stops at once\n");
  // Some of the shell's details carry the cases. "2>&1 >/dev/null |" sends standard error into the
  // pipe and drops standard output, in that order. ${PIPESTATUS[0]} is the program's status, where
  // $? would be that of head. ">&-" starts the program with standard output closed. "wait $!"
  // fetches the status of the background job, which a script without job control starts with
  // SIGINT ignored.
  const std::vector<Case> cases = {
      {"standard error's reader goes away (| head)",
       R"("$ORVA" --simulate=horns=2,pace=1000 update --all fw.bin 2>&1 >/dev/null | head -1 >/dev/null; echo ${PIPESTATUS[0]} >status)",
       1, "", 2},
      {"standard output's reader went away",
       R"({ sleep 0.5; "$ORVA" --simulate info 2>err; echo $? >status; } | true)", 1,
       "orva-usb: cannot write to standard output: Broken pipe\n", 0},
      {"the trace's reader goes away",
       R"(mkfifo f; head -c 3000 f >/dev/null & sleep 0.3; "$ORVA" --simulate=pace=1000 --trace f update fw.bin 2>err; echo $? >status)",
       1, "orva-usb: cannot write trace file 'f': Broken pipe\n", 1},
      {"the trace's reader stops reading",
       R"(mkfifo f; (exec 3<f; sleep 60) & sleep 0.3; "$ORVA" --simulate=pace=1000 --trace f update fw.bin 2>err; echo $? >status; kill %1)",
       1, "orva-usb: cannot write trace file 'f': its reader has not read for 2 s\n", 1},
      // A background job of a script runs with SIGINT ignored: it stays so.
      {"SIGINT to a run started with it ignored",
       R"("$ORVA" --simulate=pace=1000 update fw.bin 2>err & sleep 1; kill -INT $!; wait $!; echo $? >status)", 0, "", 1},
      // The shell passes SIGHUP on to its jobs, and the kernel sends another
      // as the session leader exits: the transfer still ends safely.
      {"the terminal closes: SIGHUP twice",
       big + R"("$ORVA" --simulate=pace=1000 update big.bin 2>err & begun 1; sleep 0.3; kill -HUP $!; sleep 0.5; kill -HUP $!; wait $!; echo $? >status)",
       129,
       safely + "orva-usb: SIGHUP again: the terminal closed; still cancelling safely (a Ctrl-C or SIGTERM stops at once)\n",
       1, "cancelled"},
      {"the terminal closes, then a person asks again",
       big + R"("$ORVA" --simulate=pace=1000 update big.bin 2>err & begun 1; sleep 0.3; kill -HUP $!; sleep 0.5; kill -TERM $!; wait $!; echo $? >status)",
       129, safely + "orva-usb: stopping at once (SIGTERM)\n", 1, "cancelled"},
      {"SIGTERM to every horn's update while standard output is gone",
       big + R"("$ORVA" --simulate=horns=2,pace=1000 update --all big.bin >&- 2>err & begun 2; sleep 0.3; kill -TERM $!; wait $!; echo $? >status)",
       143, "orva-usb: cannot write to standard output: Bad file descriptor\n", 2, "cancelled"},
  };
  // Every case at once, each in its own folder with its own record: the
  // transfers are paced, so the cases mostly wait.
  struct Run {
    // Members are destroyed in reverse order, so a process that is still running is killed before
    // its folder is removed.
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess process;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const Case& c : cases) {
    auto run = std::make_unique<Run>();
    const QTemporaryDir& dir = run->dir;
    // The firmware of 150,000 bytes is also the part from which a script makes its big.bin, four
    // times over.
    for (const auto& [name, size] : {std::pair{"RunRAM_UpdateFW.bin", 4000}, std::pair{"fw.bin", 150000}}) {
      QFile f(dir.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(size, 'Z'));
    }
    QProcessEnvironment& environment = run->environment;
    environment.insert("ORVA", ORVA_USB_CLI);
    environment.insert("ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY_OR_EMPTY);
    // The variables for the record point into the run's folder, and the one for the shared record
    // is taken out. What is set up on the machine that runs the tests then has no part in the
    // results, and the history read below holds this case's updates alone.
    environment.insert("ORVA_RECORD", dir.filePath("record.sqlite"));
    environment.insert("ORVA_RECORD_CONFIG", dir.filePath("none.conf"));
    environment.remove("ORVA_SHARED_RECORD");
    run->process.setProcessEnvironment(environment);
    run->process.setWorkingDirectory(dir.path());
    // bash by name, since PIPESTATUS is not known to a plain sh.
    run->process.start("/bin/bash", {"-c", c.script});
    runs.push_back(std::move(run));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const QTemporaryDir& dir = runs[i]->dir;
    const QProcessEnvironment& environment = runs[i]->environment;
    // The runs were started together, so by the time the first has been waited for, the others are
    // well on their way or done.
    ASSERT_TRUE(runs[i]->process.waitForFinished(60000)) << "nothing hangs";
    QFile status(dir.filePath("status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    EXPECT_EQ(status.readAll().trimmed().toInt(), c.status);
    QFile errFile(dir.filePath("err"));
    // A case that pipes standard error away keeps no err file, and its text is then taken as
    // empty.
    const QString err = errFile.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(errFile.readAll()) : QString();
    // A case that names no text still has a rule to keep: nobody asked these runs to stop, so
    // nothing about cancelling may appear.
    if (c.err.isEmpty()) EXPECT_FALSE(err.contains("cancel")) << err.toStdString();
    else EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
    // The record is read back through the program's own 'history', with the same environment, so
    // that it looks in the same file as the run did. --simulated asks for the records of simulated
    // horns, which are the ones made here.
    QProcess history;
    history.setProcessEnvironment(environment);
    history.start(QStringLiteral(ORVA_USB_CLI), {"--simulated", "--json", "history", "--operation", "update"});
    ASSERT_TRUE(history.waitForFinished(60000));
    const QJsonArray records = QJsonDocument::fromJson(history.readAllStandardOutput()).object()["records"].toArray();
    // Checked before the results, since a loop over no records would pass without having looked at
    // anything.
    EXPECT_EQ(records.size(), c.updates);
    for (const QJsonValue& r : records) {
      const QString result = r["result"].toString();
      // "unchanged" is as good as "updated" where no other result is named: these simulated horns
      // come back with the version they had, and what counts is that the transfer was finished and
      // recorded.
      if (c.result) EXPECT_EQ(result, c.result);
      else EXPECT_TRUE(result == "updated" || result == "unchanged") << result.toStdString();
    }
  }
}
#endif

// "set" and the window's "Apply" put the same configuration frame on the wire.
TEST(CliTrace, SetWritesTheSameFrameAsApply) {
  QTemporaryDir dir;
  const QString cliTrace = dir.filePath("cli.trace");
  const CliRun r = orvaUsb({"--simulate", "--trace", cliTrace, "set", "--address", "17", "--baud", "9600", "--parity",
                         "even", "--stop", "2"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();

  // Declared before the window, and so destroyed after it: the window's session is given a pointer
  // to this trace and must not outlive it.
  Trace windowTrace;
  const QString windowPath = dir.filePath("window.trace");
  ASSERT_TRUE(windowTrace.open(windowPath));
  testing::Window w;
  // Set before the window starts, so that its traffic with the horn is traced from the beginning.
  w.form->session().setTrace(&windowTrace);
  w.start();
  // Calls the timer's handler directly, so that the horn is found now and not whenever the timer
  // would fire; settle() then lets the work it began finish before the fields are filled in.
  w.form->Timer1Timer();
  w.settle();
  // The same four settings as on the command line above: address 17, 9600 baud, even parity and 2
  // stop bits. The lists are set by position, so a change in the order of their entries would make
  // the two frames differ.
  w.form->Edit1->setText("17");
  w.form->ComboBox1->setEditText("9600");
  w.form->ComboBox2->setCurrentIndex(1);
  w.form->ComboBox4->setCurrentIndex(1);
  w.form->SpeedButton4->click();
  w.settle();

  // Picks out the lines of the configuration report and leaves the rest, because the two front
  // ends need not ask the horn for information equally often.
  const auto configurationFrames = [](const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList frames;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("W 65: 00 36 ")) frames << QString::fromLatin1(line);
    return frames;
  };
  const QStringList fromCli = configurationFrames(cliTrace);
  // Without this the comparison could pass with two empty lists, if neither trace held a frame
  // with this beginning.
  ASSERT_EQ(fromCli.size(), 1);
  EXPECT_EQ(fromCli, configurationFrames(windowPath));
}

// The same operation on the same horn keeps the same record, whichever
// front end ran it: all but when, where and how long.
TEST(CliRecord, EachOperationKeepsTheSameRecordAsTheWindows) {
  QTemporaryDir dir;
  QFile raw(dir.filePath("raw.bin"));
  ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
  raw.write(QByteArray(700, 'R'));
  // Closed here because both front ends read the file later while this object is still in scope.
  raw.close();
  const QString fromCli = dir.filePath("cli.sqlite");
  // Three separate runs add to one record file, just as the window below puts its three operations
  // into one.
  for (const QStringList& args : {QStringList{"info"}, QStringList{"set", "--address", "7"},
                                  QStringList{"send", raw.fileName()}}) {
    const CliRun r = orvaUsb(QStringList{"--simulate", "--record", fromCli} + args);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
  }

  const QString fromWindow = dir.filePath("window.sqlite");
  {
    testing::Window w;
    // The path of the local record is the one setting changed, so that the window's records go
    // into a file of the test's own.
    record::Settings settings;
    settings.localPath = fromWindow;
    // Given to the window before it starts, so that its first look at the horn is recorded too.
    w.form->setRecorder(std::make_unique<record::Recorder>(settings));
    w.start();
    w.form->Timer1Timer();
    w.settle();
    w.form->Edit1->setText("7");
    w.form->SpeedButton4->click();
    w.settle();
    // Answers the file dialog in advance; the button's handler would otherwise have nothing to
    // send.
    w.dialogs.nextFile = raw.fileName();
    w.form->SpeedButton3Click();
    w.settle();
  }  // the window waits for its records as it goes

  // Reduces a record file to the newest entry of each operation, so that one map per front end can
  // be compared.
  const auto byOperation = [](const QString& path) {
    record::Filter everything;
    // Records of simulated horns have to be asked for; the ones of this test are of that kind.
    everything.simulated = true;
    std::map<QString, record::Entry> last;
    const auto store = record::LocalStore::open(path);
    EXPECT_TRUE(store) << store.message().toStdString();
    // Returns an empty map after the failure has been recorded; the ASSERT on count() below then
    // stops the test before anything is read from it.
    if (!store) return last;
    const auto entries = (*store)->find(everything);
    EXPECT_TRUE(entries) << entries.message().toStdString();
    // The entries come newest first and emplace() leaves an existing key alone, so the newest
    // entry of each operation stays. Assigning through [] would end with the oldest one. This
    // matters where one front end has recorded the same operation more than once.
    if (entries)
      for (const record::Entry& e : *entries) last.emplace(e.operation, e);  // newest first
    return last;
  };
  const std::map<QString, record::Entry> cli = byOperation(fromCli), window = byOperation(fromWindow);
  for (const char* operation : {"info", "set", "send"}) {
    SCOPED_TRACE(operation);
    // Checked first, since at() throws for an operation that one of the front ends did not record.
    ASSERT_TRUE(cli.count(operation) && window.count(operation));
    const record::Entry& c = cli.at(operation);
    const record::Entry& w = window.at(operation);
    // Goes through the columns as the record defines them, so a column added later is compared
    // without a change here. One that rightly differs between two runs has to join the exceptions.
    for (const record::Column& column : record::columns()) {
      const QString name = QString::fromLatin1(column.name);
      if (name == "uuid" || name == "at" || name == "duration_ms" || name == "station" || name == "operator" ||
          name == "tool_version")
        continue;
      EXPECT_EQ(column.get(c).toStdString(), column.get(w).toStdString()) << name.toStdString();
    }
  }
}

// The window's support bundle keeps the horn as 'info --json' prints it.
TEST(CliSupport, TheWindowsBundleHoldsTheHornAsInfoDoes) {
  const CliRun r = orvaUsb({"--simulate", "--json", "info"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QJsonObject fromCli = QJsonDocument::fromJson(r.out.toUtf8()).object();
  // Two empty objects would be equal, so the comparison at the end needs a side that is known to
  // hold something.
  ASSERT_FALSE(fromCli.isEmpty()) << r.out.toStdString();

  testing::Window w;
  w.start();
  w.form->Timer1Timer();
  w.settle();
  // Answers the save dialog in advance, with a path in the folder of the test's window.
  w.dialogs.nextSave = w.memory.filePath("bundle.tar.gz");
  w.form->saveSupportBundle();
  const Result<std::vector<ArchiveFile>> saved = readArchive(w.dialogs.nextSave);
  ASSERT_TRUE(saved) << saved.message().toStdString();
  // Stays empty if the bundle has no horn-1.json; the check of "as_of" below then fails, so a
  // missing file is not overlooked.
  QJsonObject fromWindow;
  for (const ArchiveFile& f : *saved)
    if (f.name == "horn-1.json") fromWindow = QJsonDocument::fromJson(f.bytes).object();
  // take() removes the field as it reads it. The bundle says where its data came from and 'info
  // --json' does not, so it has to be gone before the two objects are compared whole.
  EXPECT_EQ(fromWindow.take("as_of").toString(), "the window's last answer from the horn");
  EXPECT_EQ(fromWindow, fromCli) << QJsonDocument(fromWindow).toJson().toStdString();
}

}  // namespace
}  // namespace orva
