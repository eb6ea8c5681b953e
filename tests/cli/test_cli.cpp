// The built orva-usb against the simulated horn: exit statuses and output.
#include "tests/app/window_fixture.h"

#include "link/trace.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

#ifdef ORVA_TEST_SERVICE_KEY
#define ORVA_TEST_SERVICE_KEY_OR_EMPTY ORVA_TEST_SERVICE_KEY
#else
#define ORVA_TEST_SERVICE_KEY_OR_EMPTY ""
#endif

namespace orva {
namespace {

struct CliRun {
  int status = -1;
  QString out;
  QString err;
};

CliRun orvaUsb(const QStringList& args, const QString& workDir = {}, const QMap<QString, QString>& env = {}) {
  QProcess p;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("ORVA_SERVICE_KEY");
  for (auto it = env.begin(); it != env.end(); ++it) environment.insert(it.key(), it.value());
  p.setProcessEnvironment(environment);
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  p.start(QStringLiteral(ORVA_USB_CLI), args);
  EXPECT_TRUE(p.waitForFinished(60000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

struct CliCase {
  const char* name;
  QStringList args;
  int status;
  QString out;  // expected in standard output
  QString err;  // expected in standard error
};

class CliTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliTest, ExitStatusAndOutput) {
  const CliCase& c = GetParam();
  const CliRun r = orvaUsb(c.args);
  EXPECT_EQ(r.status, c.status) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(c.out)) << r.out.toStdString();
  EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
  if (c.status != 0) {
    EXPECT_EQ(r.err.count(QLatin1Char(10)), r.err.contains("simulated horn") ? 2 : 1) << "one clear line";
  }
}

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
        CliCase{"NoSuchDevice", {"--simulate=horns=2", "--device", "3", "info"}, 3, "", "no horn matches --device 3"},
        CliCase{"List", {"--simulate=unrelated=2", "list"}, 0,
                "  USB Optical Mouse Device VID=046D PID=C077\n* ORVA Horn HID Device VID=", ""},
        CliCase{"ListNoTarget", {"--simulate=horns=0,unrelated=1", "list"}, 3, "USB Optical Mouse", ""},
        CliCase{"Set", {"--simulate", "set", "--address", "17", "--baud", "9600", "--parity", "even", "--stop", "2"}, 0,
                "Modbus RTU:  Device Address: 17,   Config: 9600,E,8,2\n", ""},
        CliCase{"SetKeepsTheRest", {"--simulate=baud=9600,parity=1", "set", "--address", "$F7"}, 0,
                "Device Address: 247,   Config: 9600,O,8,1", ""},
        CliCase{"SetAddressZero", {"--simulate", "set", "--address", "0"}, 2, "", "Device Address range must be 1 ~ 247"},
        CliCase{"SetAddressBlank", {"--simulate", "set", "--address", "1 "}, 2, "", "'1 ' is not a valid integer value"},
        CliCase{"SetBadBaud", {"--simulate", "set", "--baud", "fast"}, 2, "", "'fast' is not a valid integer value"},
        CliCase{"SetBadParity", {"--simulate", "set", "--parity", "mark"}, 2, "", "bad value 'mark' for --parity"},
        CliCase{"SetNothing", {"--simulate", "set"}, 2, "", "needs at least one of"},
        CliCase{"SetNotHeld", {"--simulate=noreply", "set", "--address", "5"}, 1, "", "did not answer"},
        CliCase{"Channel", {"--simulate=report", "channel", "1", "on"}, 0, "", "LT0 off, LT1 on"},
        CliCase{"ChannelBad", {"--simulate", "channel", "2", "on"}, 2, "", "bad channel '2'"},
        CliCase{"LoaderCall", {"--simulate=report", "loader", "call"}, 0, "", "loader calls 1, loader jumps 0"},
        CliCase{"LoaderNoTarget", {"--simulate=horns=0", "loader", "jump"}, 3, "", "no horn found"},
        CliCase{"UpdateNeedsKey", {"--simulate", "update", "fw.bin"}, 2, "", "no service key"},
        CliCase{"UnknownCommand", {"--simulate", "reboot"}, 2, "", "unknown command 'reboot'"},
        CliCase{"MisplacedOption", {"--simulate", "info", "--baud", "9600"}, 2, "", "--baud does not go with 'info'"},
        CliCase{"BadSimulation", {"--simulate=colour=red", "info"}, 2, "", "unknown simulation option 'colour'"},
        CliCase{"NoCommand", {}, 2, "", "no command given"},
        CliCase{"Version", {"--version"}, 0, "orva-usb ", ""},
        CliCase{"WaitPresent", {"--simulate", "wait"}, 0, "<== Get Target Device", ""},
        CliCase{"WaitTimesOut", {"--simulate=horns=0", "wait", "--timeout", "0.2"}, 3, "", "no horn appeared within 0.2 s"},
        CliCase{"WaitNaN", {"--simulate=horns=0", "wait", "--timeout", "nan"}, 2, "", "bad value 'nan' for --timeout"},
        CliCase{"WaitInfinite", {"--simulate=horns=0", "wait", "--timeout", "inf"}, 2, "", "bad value 'inf' for --timeout"},
        CliCase{"SetBaudZero", {"--simulate", "set", "--baud", "0"}, 2, "", "BaudRate must be greater than 0"},
        CliCase{"SetBaudNegative", {"--simulate", "set", "--baud", "-1"}, 2, "", "BaudRate must be greater than 0"},
        CliCase{"SetBaudAllOnes", {"--simulate", "set", "--baud", "$FFFFFFFF"}, 2, "", "BaudRate must be greater than 0"},
        CliCase{"SetUnlistedBaud", {"--simulate", "set", "--baud", "250000"}, 0, "Config: 250000,N,8,1", ""},
        CliCase{"SetHornAddressZero", {"--simulate=address=0", "set", "--baud", "9600"}, 2, "",
                "the horn reports address 0, outside 1 ~ 247; give --address"},
        CliCase{"SetHornAddressZeroGiven", {"--simulate=address=0", "set", "--address", "3"}, 0, "Device Address: 3,", ""},
        CliCase{"SetReadBackLost", {"--simulate=drop=2", "set", "--address", "5"}, 1, "",
                "the settings were sent, but the read-back failed: the horn did not answer: device disconnected"},
        CliCase{"NewlineInValue", {"--simulate", "set", "--parity", "od\nd"}, 2, "", "bad value 'od\\nd' for --parity"},
        CliCase{"HornInUse", {"--simulate=inuse", "info"}, 1, "", "the horn is in use by another program"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CliJson, InfoAndSetFields) {
  CliRun r = orvaUsb({"--simulate=fw=01.0A,address=9,baud=19200,parity=3,stopbits=1", "--json", "info"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_EQ(o["firmware"].toString(), "01.0A");
  EXPECT_EQ(o["address"].toInt(), 9);
  EXPECT_EQ(o["baud_rate"].toInt(), 19200);
  EXPECT_EQ(o["parity"].toString(), "even");
  EXPECT_EQ(o["stop_bits"].toInt(), 2);
  EXPECT_EQ(o["summary"].toString(), "Device Address: 9,   Config: 19200,E,8,2");

  r = orvaUsb({"--simulate", "--json", "set", "--baud", "57600"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_TRUE(o["matches"].toBool());
  EXPECT_EQ(o["device"].toObject()["baud_rate"].toInt(), 57600);
  EXPECT_EQ(o["requested"].toObject()["address"].toInt(), 1);

  r = orvaUsb({"--simulate=horns=2", "--json", "list"});
  o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  ASSERT_EQ(o["devices"].toArray().size(), 2);
  EXPECT_EQ(o["devices"].toArray()[0].toObject()["selector"].toString(), "1");
  EXPECT_TRUE(o["devices"].toArray()[1].toObject()["selected"].toBool());
}

TEST(CliTransfer, UpdateSendAndFailures) {
#ifndef ORVA_TEST_SERVICE_KEY
  GTEST_SKIP() << "this build knows only the key's digest";
#else
  QTemporaryDir dir;
  const auto write = [&](const QString& name, int size) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'Z'));
  };
  write("RunRAM_UpdateFW.bin", 4000);
  write("fw.bin", 30000);
  write("huge.bin", 2097153);
  const QMap<QString, QString> key{{"ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY}};

  CliRun r = orvaUsb({"--simulate=report", "update", "fw.bin"}, dir.path(), key);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("loader jumps 1, received 38208 bytes")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("image accepted, firmware of 30000 bytes")) << r.err.toStdString();

  r = orvaUsb({"--simulate=report,drop=40", "update", "fw.bin"}, dir.path(), key);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.contains("The horn was not restarted.")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("loader jumps 0")) << r.err.toStdString();

  r = orvaUsb({"--simulate", "update", "fw.bin"}, dir.path(), {{"ORVA_SERVICE_KEY", "not-the-key"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orva-usb: wrong service key\n");

  r = orvaUsb({"--simulate", "update", "huge.bin"}, dir.path(), key);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains("File Size > 2MB"));

  r = orvaUsb({"--simulate", "update", "fw.bin", "--loader", "nowhere.bin"}, dir.path(), key);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orva-usb: cannot open 'nowhere.bin': No such file or directory\n");

  r = orvaUsb({"--simulate", "send", "fw.bin"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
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
  for (const auto& [name, size] : {std::pair{"RunRAM_UpdateFW.bin", 300}, std::pair{"fw.bin", 100}}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'Z'));
  }
  // The header and ceil((8208 + 100) / 64) = 130 data reports get through.
  const CliRun r = orvaUsb({"--simulate=report,drop=131", "update", "fw.bin"}, dir.path(),
                           {{"ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY}});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.out.contains("Jump Loader")) << r.out.toStdString();
  EXPECT_TRUE(r.err.contains("The firmware image was sent, but \"Jump Loader\" could not be sent: device "
                             "disconnected. The horn was not restarted.")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("loader jumps 0, received 8308 bytes")) << r.err.toStdString();
#endif
}

// Input files that must never reach the horn as an image, and a trace that
// must never empty an input. Nothing is sent and nothing waits.
TEST(CliTransfer, BadInputsAreRefusedBeforeAnythingIsSent) {
  QTemporaryDir dir;
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  write("RunRAM_UpdateFW.bin", QByteArray(300, 'L'));
  write("fw.bin", QByteArray(100, 'F'));
  write("empty.bin", {});
  write("empty-loader.bin", {});
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
  const QMap<QString, QString> key{{"ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY_OR_EMPTY}};

  struct Case {
    const char* name;
    QStringList args;
    const char* err;
  };
  const std::vector<Case> cases = {
      {"EmptyFirmware", {"update", "empty.bin"}, "The firmware file 'empty.bin' is empty; nothing was sent."},
      {"EmptyLoader", {"update", "fw.bin", "--loader", "empty-loader.bin"},
       "The loader 'empty-loader.bin' is empty; nothing was sent."},
      {"FifoFirmware", {"update", "fifo"}, "cannot open 'fifo': not a regular file"},
      {"FifoSend", {"send", "fifo"}, "cannot open 'fifo': not a regular file"},
      {"DeviceSend", {"send", "/dev/zero"}, "cannot open '/dev/zero': not a regular file"},
      {"DirectorySend", {"send", "."}, "cannot open '.': Is a directory"},
      {"TraceIsFirmware", {"--trace", "fw.bin", "update", "fw.bin"}, "--trace names 'fw.bin', which this command reads"},
      {"TraceIsLoader", {"--trace", "./RunRAM_UpdateFW.bin", "update", "fw.bin"}, "which this command reads"},
      {"TraceIsSendFile", {"--trace", dir.filePath("fw.bin"), "send", "fw.bin"}, "which this command reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.args.contains("update") && QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) continue;
    const CliRun r = orvaUsb(QStringList{"--simulate=report"} + c.args, dir.path(), key);
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("received 0 bytes")) << "nothing sent: " << r.err.toStdString();
  }
  QFile fw(dir.filePath("fw.bin"));
  ASSERT_TRUE(fw.open(QIODevice::ReadOnly));
  EXPECT_EQ(fw.readAll(), QByteArray(100, 'F')) << "the trace never empties an input";
  EXPECT_EQ(QFileInfo(dir.filePath("RunRAM_UpdateFW.bin")).size(), 300);
}

// Files under /proc claim no size; they are read to their end all the same.
TEST(CliTransfer, FilesWithoutASizeAreReadToTheirEnd) {
  const CliRun r = orvaUsb({"--simulate=report", "send", "/proc/self/status"});
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_FALSE(r.out.contains("Sent 0 bytes")) << r.out.toStdString();
  EXPECT_FALSE(r.err.contains("received 0 bytes")) << r.err.toStdString();
}

// A file name that is not UTF-8 still names the file, and messages show it
// as it was given.
TEST(CliNames, FileNamesThatAreNotUtf8) {
  QTemporaryDir dir;
  const QByteArray name("\xff\xfe.bin");
  const QByteArray full = dir.path().toLocal8Bit() + "/" + name;
  FILE* file = std::fopen(full.constData(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("payload", file);
  std::fclose(file);

  QProcess p;
  p.setWorkingDirectory(dir.path());
  p.start("/bin/sh", {"-c", QStringLiteral("'%1' --simulate=report send \"$(printf '\\377\\376.bin')\"; "
                                           "'%1' --simulate send \"$(printf '\\377\\375.bin')\"")
                               .arg(ORVA_USB_CLI)});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QByteArray out = p.readAllStandardOutput();
  const QByteArray err = p.readAllStandardError();
  EXPECT_TRUE(out.contains("Sent 7 bytes.")) << err.toStdString();
  EXPECT_TRUE(err.contains("orva-usb: cannot open '\xff\xfd.bin': No such file or directory\n")) << err.toStdString();
}

// A trace that cannot be written is said once; the job itself goes on.
TEST(CliTrace, WriteErrorsAreReportedOnce) {
  const CliRun r = orvaUsb({"--simulate", "--trace", "/dev/full", "info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.contains("Firmware:    01.00"));
  EXPECT_EQ(r.err, "orva-usb: cannot write trace file '/dev/full': No space left on device\n");
}

// "set" and the window's "Apply" put the same configuration frame on the wire.
TEST(CliTrace, SetWritesTheSameFrameAsApply) {
  QTemporaryDir dir;
  const QString cliTrace = dir.filePath("cli.trace");
  const CliRun r = orvaUsb({"--simulate", "--trace", cliTrace, "set", "--address", "17", "--baud", "9600", "--parity",
                         "even", "--stop", "2"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();

  Trace windowTrace;
  const QString windowPath = dir.filePath("window.trace");
  ASSERT_TRUE(windowTrace.open(windowPath).isEmpty());
  testing::Window w;
  w.form->session().setTrace(&windowTrace);
  w.start();
  w.form->Timer1Timer();
  w.form->Edit1->setText("17");
  w.form->ComboBox1->setEditText("9600");
  w.form->ComboBox2->setCurrentIndex(1);
  w.form->ComboBox4->setCurrentIndex(1);
  w.form->SpeedButton4->click();

  const auto configurationFrames = [](const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList frames;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("W 65: 00 36 ")) frames << QString::fromLatin1(line);
    return frames;
  };
  const QStringList fromCli = configurationFrames(cliTrace);
  ASSERT_EQ(fromCli.size(), 1);
  EXPECT_EQ(fromCli, configurationFrames(windowPath));
}

}  // namespace
}  // namespace orva
