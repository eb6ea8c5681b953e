// The built orva-usb against the simulated horn: exit statuses and output.
#include "window_fixture.h"

#include "trace.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        CliCase{"WaitTimesOut", {"--simulate=horns=0", "wait", "--timeout", "0.2"}, 3, "", "no horn appeared within 0.2 s"}),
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
  EXPECT_TRUE(r.err.contains("the transfer did not complete")) << r.err.toStdString();
#endif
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
