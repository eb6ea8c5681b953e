// 'bus check', 'bus scan' and 'set --check-bus' against the simulated horns'
// RS-485 side: a pseudo-terminal that the tool opens as the port of an
// RS-485 adapter.
#include "cli/cli.h"
#include "tests/cli/buffer_io.h"
#include "sim/bus_line.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orva {
namespace {

using testing::BufferIo;

struct BusOutcome {
  int status = -1;
  QString out, err;
};

// A port path of its own for each run; "PORT" in args stands for it, and
// "bus=PORT" among the simulation options puts the line there.
class BusRun {
 public:
  BusOutcome operator()(const QString& simulate, QStringList args) {
    for (QString& a : args) a.replace(QStringLiteral("PORT"), port());
    BufferIo io;
    QStringList all{QStringLiteral("orva-usb")};
    if (!simulate.isNull()) all << QStringLiteral("--simulate=") + QString(simulate).replace(QStringLiteral("PORT"), port());
    const int status = cli::run(all + args, io);
    return {status, io.out_, io.err_};
  }
  QString port() const { return dir_.filePath(QStringLiteral("ttyRS485")); }

 private:
  QTemporaryDir dir_;
};

// The horn: address 17, 9600 8E1.
const QString kHorn = QStringLiteral("bus=PORT,address=17,baud=9600,parity=3,stopbits=0");

struct Case {
  const char* name;
  QString simulate;
  QStringList args;
  int status;
  QString out;  // in standard output
  QString err;  // in standard error; empty: nothing there
};

class BusCheck : public ::testing::TestWithParam<Case> {};

TEST_P(BusCheck, ResultAndExitStatus) {
  const Case& c = GetParam();
  BusRun run;
  const BusOutcome r = run(c.simulate, c.args);
  EXPECT_EQ(r.status, c.status) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QString(c.out).replace("PORT", run.port()))) << r.out.toStdString();
  if (c.err.isEmpty()) EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  else EXPECT_TRUE(r.err.contains(QString(c.err).replace("PORT", run.port()))) << r.err.toStdString();
}

const QStringList kQuick{"--timeout", "0.1"};

INSTANTIATE_TEST_SUITE_P(
    Simulated, BusCheck,
    ::testing::Values(
        Case{"SettingsOfTheHornOnUsb", kHorn, {"bus", "check", "PORT"}, 0,
             "address 17 at 9600 8E1 on PORT answered in", {}},
        Case{"SettingsGiven", kHorn, {"bus", "check", "PORT", "--address", "17", "--baud", "9600", "--parity", "even", "--stop", "1"}, 0,
             "(register 0 = 17)", {}},
        Case{"ReportServerId", kHorn, {"bus", "check", "PORT", "--function", "report-id"}, 0, "server ID", {}},
        Case{"WrongAddress", kHorn, QStringList{"bus", "check", "PORT", "--address", "18"} + kQuick, 1,
             "address 18 at 9600 8E1 on PORT is silent (no reply within 100 ms)", "no reply from address 18"},
        Case{"WrongRate", kHorn, QStringList{"bus", "check", "PORT", "--baud", "19200"} + kQuick, 1, "is silent",
             "no reply from address 17 at 19200 8E1"},
        Case{"WrongParityNone", kHorn, QStringList{"bus", "check", "PORT", "--parity", "none"} + kQuick, 1, "is silent", "no reply"},
        Case{"WrongParityOdd", kHorn, QStringList{"bus", "check", "PORT", "--parity", "odd"} + kQuick, 5,
             "gave a garbled reply", "most likely a wrong baud rate or parity, or the A and B lines swapped"},
        Case{"WrongStopBits", kHorn, QStringList{"bus", "check", "PORT", "--stop", "2"} + kQuick, 5, "garbled", "garbled"},
        Case{"ExceptionOnly", kHorn + ",busexception", {"bus", "check", "PORT"}, 0,
             "answered in", {}},
        Case{"NeverAnswers", kHorn + ",busmute", QStringList{"bus", "check", "PORT"} + kQuick, 1, "is silent", "no reply"},
        Case{"LateBeyondTheTimeout", kHorn + ",buslate=300", QStringList{"bus", "check", "PORT"} + kQuick, 1, "is silent", "no reply"},
        Case{"LateWithinTheTimeout", kHorn + ",buslate=150", {"bus", "check", "PORT", "--timeout", "0.5"}, 0, "answered", {}},
        Case{"SecondHornOnTheLine", kHorn + ",horns=2,2:address=30", {"bus", "check", "PORT", "--address", "30"}, 0,
             "(register 0 = 30)", {}},
        Case{"Flooded", kHorn + ",busflood", {"bus", "check", "PORT"}, 1, "",
             "bytes keep arriving on 'PORT' with no request: something floods the line"},
        Case{"AdapterGoneAtOnce", kHorn + ",busunplug=0", {"bus", "check", "PORT"}, 1, "", "went away (adapter unplugged?)"},
        Case{"NoSuchPort", kHorn, {"bus", "check", "PORT-missing"}, 3, "",
             "cannot open the port 'PORT-missing': No such file or directory"},
        Case{"NoSerialPort", "", {"bus", "check", "/dev/null", "--address", "1"}, 2, "", "'/dev/null' is no serial port"},
        Case{"AFolder", "", {"bus", "check", "/tmp", "--address", "1"}, 2, "", "'/tmp' is no serial port"},
        Case{"NoHornNoAddress", "horns=0,bus=PORT", {"bus", "check", "PORT"}, 2, "",
             "no horn on USB to take the address from: give --address"},
        Case{"RateThePortCannotTake", kHorn, {"bus", "check", "PORT", "--baud", "14400"}, 2, "",
             "14400 baud cannot be set on this system's serial ports"},
        Case{"BadFunction", kHorn, {"bus", "check", "PORT", "--function", "write"}, 2, "", "use read or report-id"},
        Case{"BadSubcommand", kHorn, {"bus", "probe", "PORT"}, 2, "", "bad bus command 'probe'"}),
    [](const auto& param) { return std::string(param.param.name); });

// The exception's code is in the JSON, and the time is the line's: the
// request (8 characters), 3.5 characters of silence and the reply (5 for an
// exception), 11 bits each at 9600 baud.
TEST(BusCheckJson, AnExceptionIsAnAnswerAtTheLinesPace) {
  BusRun run;
  const BusOutcome r = run(kHorn + ",busexception", {"bus", "check", "PORT", "--json"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_EQ(o["result"].toString(), "answered");
  EXPECT_EQ(o["exception"].toInt(), 2);
  EXPECT_EQ(o["address"].toInt(), 17);
  EXPECT_EQ(o["line"].toString(), "9600 8E1");
  EXPECT_EQ(o["settings_from"].toString(), "horn");
  const double lineMs = (8 + 3.5 + 5) * 11 / 9.6;
  EXPECT_GE(o["milliseconds"].toDouble(), lineMs - 1);
  EXPECT_LT(o["milliseconds"].toDouble(), lineMs + 200);
}

// A line of the test's own, without the USB side: with all four settings
// given the tool asks no horn.
TEST(BusCheckPort, APortHeldByAnotherProgramIsNotTouched) {
  QTemporaryDir dir;
  const QString port = dir.filePath("tty");
  auto line = sim::BusLine::open({port}, {sim::BusSlave{}});
  ASSERT_TRUE(line) << line.message().toStdString();
  (*line)->setSlave(0, 17, {9600, 'E', 1});
  const QStringList check{"orva-usb", "bus", "check", port, "--address", "17", "--baud", "9600", "--parity", "even", "--stop", "1"};
  {
    BufferIo io;
    EXPECT_EQ(cli::run(check, io), 0) << io.err_.toStdString();
  }
  const int fd = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  BufferIo io;
  EXPECT_EQ(cli::run(check, io), 1);
  EXPECT_EQ(io.err_, QStringLiteral("orva-usb: the port '%1' is in use by another program\n").arg(port));
  EXPECT_EQ((*line)->requests(), 1) << "nothing was sent while it was held";
  ::close(fd);
  if (::geteuid() == 0) return;  // root opens any node
  ASSERT_EQ(::chmod(QFile::encodeName((*line)->slavePath()).constData(), 0), 0);
  BufferIo denied;
  EXPECT_EQ(cli::run(check, denied), 1);
  EXPECT_TRUE(denied.err_.contains("Permission denied")) << denied.err_.toStdString();
}

TEST(BusScan, TwoHornsOnOneLineAndTheirTable) {
  BusRun run;
  const BusOutcome r = run(kHorn + ",horns=2,2:address=30,2:busexception",
                    {"bus", "scan", "PORT", "--address", "16-18,29-31", "--baud", "9600,19200", "--parity", "even", "--timeout", "0.1"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
  EXPECT_TRUE(lines[0].startsWith("ADDRESS  LINE"));
  EXPECT_TRUE(lines[1].startsWith("17       9600 8E1")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith("register 0 = 17"));
  EXPECT_TRUE(lines[2].startsWith("30       9600 8E1")) << lines[2].toStdString();
  EXPECT_TRUE(lines[2].endsWith("exception 2 (Illegal data address)"));
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// Slaves that read the line as libmodbus's own server does, taking the
// bytes after a request for another address as that slave's reply: on a
// line where the addresses before theirs are silent, each is found all the
// same, because a silent address is asked once more and the request after
// silence is read whole as that reply.
TEST(BusScan, FindsSlavesThatTakeTheNextFrameAsAnotherSlavesReply) {
  BusRun run;
  const BusOutcome r = run("bus=PORT,horns=2,address=16,2:address=18,baud=9600,parity=3,busignorenext",
                           {"bus", "scan", "PORT", "--address", "15-19", "--baud", "9600", "--parity", "even", "--timeout",
                            "0.05", "--json"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  QList<int> found;
  for (const QJsonValue f : o["found"].toArray()) found << f.toObject()["address"].toInt();
  EXPECT_EQ(found, (QList<int>{16, 18})) << r.out.toStdString();
  EXPECT_EQ(o["probes"].toInt(), 5) << "a silent address asked again counts once";
}

TEST(BusScan, JsonOfTheWholePlan) {
  BusRun run;
  const BusOutcome r = run(kHorn, {"bus", "scan", "PORT", "--address", "16-18", "--baud", "9600", "--timeout", "0.1", "--json"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_EQ(o["planned"].toInt(), 9);  // three addresses, three parities
  EXPECT_EQ(o["probes"].toInt(), 9);
  EXPECT_TRUE(o["complete"].toBool());
  const QJsonArray found = o["found"].toArray();
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].toObject()["address"].toInt(), 17);
  EXPECT_EQ(found[0].toObject()["line"].toString(), "9600 8E1");
  // At odd parity the horn's replies come back garbled.
  const QJsonArray garbled = o["garbled"].toArray();
  ASSERT_EQ(garbled.size(), 1);
  EXPECT_EQ(garbled[0].toObject()["line"].toString(), "9600 8O1");
}

// On a terminal the scan draws its progress on standard error, in place,
// and clears it before the table.
TEST(BusScan, ProgressOnATerminal) {
  class TerminalIo : public BufferIo {
   public:
    bool errIsTerminal() const override { return true; }
  };
  BusRun run;
  TerminalIo io;
  const QString port = run.port();
  const int status = cli::run({"orva-usb", "--simulate=bus=" + port + ",address=2,baud=9600,parity=3", "bus", "scan", port,
                               "--address", "1-4", "--baud", "9600", "--parity", "even", "--timeout", "0.1"},
                              io);
  EXPECT_EQ(status, 0) << io.err_.toStdString();
  EXPECT_TRUE(io.err_.startsWith("\r[..............................]   0% 9600 8E1, address 1\x1b[K")) << io.err_.toStdString();
  EXPECT_TRUE(io.err_.contains("\r[######################........]  75% 9600 8E1, address 4\x1b[K"));
  EXPECT_TRUE(io.err_.endsWith("\r\x1b[K"));
  EXPECT_TRUE(io.out_.startsWith("ADDRESS")) << io.out_.toStdString();
}

TEST(BusScan, NothingAtTheWrongSettings) {
  struct Scan {
    QStringList args;
    QString err;
  };
  for (const Scan& s : {Scan{{"--baud", "19200", "--parity", "even"}, "no slave answered on PORT (20 of 20 probes)"},
                        Scan{{"--baud", "9600", "--parity", "odd"}, "garbled replies at 9600 8O1"}}) {
    BusRun run;
    const BusOutcome r = run(kHorn, QStringList{"bus", "scan", "PORT", "--address", "10-29", "--timeout", "0.05"} + s.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QString(s.err).replace("PORT", run.port()))) << r.err.toStdString();
  }
}

TEST(BusScan, TheAdapterUnpluggedMidScanStopsItWithWhatWasFound) {
  BusRun run;
  const BusOutcome r = run(kHorn + ",busunplug=10", {"bus", "scan", "PORT", "--address", "15-40", "--baud", "9600", "--parity", "even",
                                               "--timeout", "0.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.contains("17       9600 8E1")) << r.out.toStdString();
  EXPECT_TRUE(r.err.contains("went away (adapter unplugged?)")) << r.err.toStdString();
  // The line goes after its tenth request (a silent address is asked twice):
  // a probe later, the scan stops.
  EXPECT_TRUE(r.err.contains(QRegularExpression(R"(\(the scan stopped after [4-7] of 26 probes\)\n$)"))) << r.err.toStdString();
}

TEST(BusScan, CtrlCStopsWithWhatWasFound) {
  QTemporaryDir dir;
  const QString port = dir.filePath("tty");
  QProcess p;
  p.start(QStringLiteral(ORVA_USB_CLI), {"--simulate=bus=" + port + ",address=1,baud=9600,parity=3", "bus", "scan", port,
                                          "--baud", "9600", "--parity", "even", "--timeout", "0.05"});
  ASSERT_TRUE(p.waitForStarted());
  QThread::msleep(1500);
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 130);
  const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_TRUE(out.contains(QRegularExpression("\n1 +9600 8E1 "))) << out.toStdString();
  EXPECT_TRUE(err.contains(QRegularExpression("scan cancelled after [0-9]+ of 247 probes"))) << err.toStdString();
}

// The commissioning step: new settings over USB, then the horn on its line
// at those settings.
TEST(BusSetCheck, TheNewSettingsAreProbedOnTheLine) {
  BusRun run;
  const BusOutcome r = run("bus=PORT", {"set", "--address", "17", "--baud", "9600", "--parity", "even", "--check-bus", "PORT", "--json"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_TRUE(o["matches"].toBool());
  const QJsonObject check = o["bus_check"].toObject();
  EXPECT_EQ(check["result"].toString(), "answered");
  EXPECT_EQ(check["address"].toInt(), 17);
  EXPECT_EQ(check["line"].toString(), "9600 8E1");

  // Text; and a horn that no longer answers on its line fails the command
  // after its settings were shown.
  BusRun mute;
  const BusOutcome m = mute("bus=PORT,busmute", {"set", "--address", "18", "--baud", "19200", "--check-bus", "PORT"});
  EXPECT_EQ(m.status, 1);
  EXPECT_TRUE(m.out.contains("Address:     18")) << m.out.toStdString();
  EXPECT_TRUE(m.out.contains("Bus: address 18 at 19200 8N1")) << m.out.toStdString();
  EXPECT_TRUE(m.err.contains("no reply from address 18")) << m.err.toStdString();
}

// The same fault ends every command that meets it with the same exit
// status: a rate this system's ports cannot take is bad input (2) whether
// it was given, held by the horn, or met by 'set --check-bus' after the
// settings went through; a silent slave is the device's failure (1).
TEST(BusExitStatus, TheSameFaultEndsEveryCommandAlike) {
  struct Run {
    const char* name;
    QString simulate;
    QStringList args;
    int status;
    const char* err;
  };
  const std::vector<Run> runs = {
      {"bus check, the rate given", kHorn, {"bus", "check", "PORT", "--baud", "14400"}, 2,
       "14400 baud cannot be set on this system's serial ports"},
      {"bus check, the horn's rate", "bus=PORT,address=17,baud=14400", {"bus", "check", "PORT"}, 2,
       "14400 baud cannot be set on this system's serial ports; give --baud"},
      {"set --check-bus", "bus=PORT", {"set", "--baud", "14400", "--check-bus", "PORT"}, 2,
       "the horn's 14400 baud cannot be set on this system's serial ports"},
      {"set --check-bus --json", "bus=PORT", {"set", "--baud", "14400", "--check-bus", "PORT", "--json"}, 2,
       "the horn's 14400 baud cannot be set on this system's serial ports"},
      {"bus check, a silent slave", kHorn, QStringList{"bus", "check", "PORT", "--address", "18"} + kQuick, 1,
       "no reply from address 18"},
  };
  for (const Run& c : runs) {
    SCOPED_TRACE(c.name);
    BusRun run;
    const BusOutcome r = run(c.simulate, c.args);
    EXPECT_EQ(r.status, c.status) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(c.err))) << r.err.toStdString();
  }
}

}  // namespace
}  // namespace orva
