// What the command line records of its operations, and how 'history' reads
// it back: the fields of an update, a failed operation, a record that
// cannot be kept, the filters and the formats; the record's settings that
// cannot be used.
#include "cli/cli.h"
#include "record/local_store.h"
#include "record/shared_store.h"
#include "tests/cli/buffer_io.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef ORVA_TEST_SERVICE_KEY
#define ORVA_TEST_SERVICE_KEY_OR_EMPTY ORVA_TEST_SERVICE_KEY
#else
#define ORVA_TEST_SERVICE_KEY_OR_EMPTY ""
#endif

namespace orva {
namespace {

using testing::CliRun;

// A station's folder: the loader, a firmware file, and its record.
struct Station {
  QTemporaryDir dir;
  Station() {
    for (const auto& [name, size] : {std::pair{"RunRAM_UpdateFW.bin", 4000}, std::pair{"fw.bin", 30000}}) {
      QFile f(dir.filePath(name));
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(size, 'Z'));
    }
  }
  QString record() const { return dir.filePath("record.sqlite"); }
  CliRun run(const QStringList& args, const QString& recordFile = {}) const {
    const QString home = QDir::currentPath();
    EXPECT_TRUE(QDir::setCurrent(dir.path()));
    const CliRun r = testing::runCli(QStringList{"--record", recordFile.isEmpty() ? record() : recordFile} + args,
                                     QStringLiteral(ORVA_TEST_SERVICE_KEY_OR_EMPTY));
    QDir::setCurrent(home);
    return r;
  }
  QJsonArray history(const QStringList& filters = {}) const {
    const CliRun r = run(QStringList{"--json", "history", "--simulated"} + filters);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out.toUtf8()).object()["records"].toArray();
  }
  // A run of the built program in the station's folder, the environment
  // changed as given (a null value removes a variable); one that does not
  // end is a failure, and is killed.
  CliRun program(const QStringList& args, const std::map<QString, QString>& env = {}) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVA_RECORD", record());
    for (const auto& [name, value] : env) {
      if (value.isNull()) environment.remove(name);
      else environment.insert(name, value);
    }
    QProcess p;
    p.setProcessEnvironment(environment);
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(ORVA_USB_CLI), args);
    const bool ended = p.waitForFinished(60000);
    EXPECT_TRUE(ended) << "held up: " << args.join(' ').toStdString();
    if (!ended) {
      p.kill();
      p.waitForFinished();
    }
    return {ended ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
  }
};

// An update with --all: a record per horn, with the horn, its firmware and
// settings before and after, the file, the result, and never the key.
TEST(RecordCli, UpdateRecordsEachHorn) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  const Station s;
  const CliRun r = s.run({"--simulate=horns=3,restart=0,fwafter=01.07,3:typeafter=B2,baud=9600", "update", "fw.bin",
                       "--all", "--station", "line1-a", "--timeout", "3"});
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  const QJsonArray records = s.history();
  ASSERT_EQ(records.size(), 3);
  std::map<QString, QJsonObject> bySerial;
  for (const QJsonValue& v : records) bySerial[v["serial"].toString()] = v.toObject();
  const QJsonObject one = bySerial["SIM0001"];
  EXPECT_EQ(one["station"], "line1-a");
  EXPECT_EQ(one["operation"], "update");
  EXPECT_EQ(one["result"], "updated");
  EXPECT_EQ(one["path"], "sim:0");
  EXPECT_EQ(one["vendor_id"], 0x0416);
  EXPECT_EQ(one["product_id"], 0xFF21);
  EXPECT_EQ(one["device_type"], "A1");
  EXPECT_EQ(one["firmware_before"], "01.00");
  EXPECT_EQ(one["firmware_after"], "01.07");
  EXPECT_EQ(one["settings_before"], "address 1, 9600,N,8,1");
  EXPECT_EQ(one["settings_after"], "address 1, 9600,N,8,1");
  EXPECT_EQ(one["file_name"], "fw.bin");
  EXPECT_EQ(one["file_size"], 30000);
  EXPECT_EQ(one["file_sha256"], QString::fromLatin1(QCryptographicHash::hash(QByteArray(30000, 'Z'),
                                                                           QCryptographicHash::Sha256).toHex()));
  EXPECT_GT(one["duration_ms"].toInt(), 0);
  EXPECT_EQ(one["error"], "");
  EXPECT_EQ(one["loader_name"], "RunRAM_UpdateFW.bin");
  EXPECT_EQ(one["loader_sha256"], QString::fromLatin1(QCryptographicHash::hash(QByteArray(4000, 'Z'),
                                                                             QCryptographicHash::Sha256).toHex()));
  EXPECT_EQ(one["sent"], "local") << "no shared record is set: this computer's only";
  const QJsonObject three = bySerial["SIM0003"];
  EXPECT_EQ(three["result"], "failed");
  EXPECT_EQ(three["device_type"], "B2");
  EXPECT_TRUE(three["error"].toString().contains("answers as device type B2")) << three["error"].toString().toStdString();

  QFile file(s.record());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray bytes = file.readAll();
  QFile wal(s.record() + "-wal");
  if (wal.open(QIODevice::ReadOnly)) bytes += wal.readAll();
  EXPECT_FALSE(bytes.contains(ORVA_TEST_SERVICE_KEY_OR_EMPTY)) << "the service key is never recorded";
}

// A station's 32 horns updated at once, on the frame clock of a full-speed
// endpoint, each leaving the bus after "Jump Loader" and coming back: each
// horn holds the same bytes as a horn updated alone, each is verified after
// its return, each leaves one record, and the status is the worst of the
// horns'; horns that fail fail alone.
TEST(RecordCli, ThirtyTwoHornsAtOnce) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  // One horn updated alone: what each of the 32 must hold after.
  const QRegularExpression received("received (\\d+ bytes \\(FNV-1a [0-9a-f]+\\))");
  QString alone;
  {
    const Station s;
    const CliRun r = s.run({"--simulate=restart=20,fwafter=01.07,pace=1000,report", "update", "fw.bin"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    alone = received.match(r.err).captured(1);
    ASSERT_FALSE(alone.isEmpty()) << r.err.toStdString();
  }
  struct Case {
    const char* name;
    QString options;
    int status;
    std::map<int, const char*> failed;  // horn number: what its record's error holds; the others updated
  };
  const std::vector<Case> cases = {
      {"AllUpdated", "", 0, {}},
      {"TwoFail", ",5:drop=100,20:typeafter=B2", 1,
       {{5, "the horn stopped taking reports at offset"}, {20, "answers as device type B2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Station s;
    const CliRun r = s.run({"--simulate=horns=32,restart=20,fwafter=01.07,pace=1000,report" + c.options, "update",
                            "fw.bin", "--all", "--timeout", "20"});
    EXPECT_EQ(r.status, c.status) << r.err.toStdString();
    // The summary: a row per horn.
    EXPECT_EQ(r.out.count(QRegularExpression("^\\d+ +sim:", QRegularExpression::MultilineOption)), 32) << r.out.toStdString();
    const QJsonArray records = s.history();
    ASSERT_EQ(records.size(), 32);
    std::map<QString, QJsonObject> bySerial;
    for (const QJsonValue& v : records) bySerial[v["serial"].toString()] = v.toObject();
    ASSERT_EQ(bySerial.size(), 32u) << "one record per horn";
    for (int horn = 1; horn <= 32; ++horn) {
      SCOPED_TRACE(horn);
      const QJsonObject record = bySerial[QStringLiteral("SIM%1").arg(horn, 4, 10, QLatin1Char('0'))];
      const QString state =
          QRegularExpression(QStringLiteral("simulated horn %1: [^\n]*").arg(horn)).match(r.err).captured(0);
      ASSERT_FALSE(state.isEmpty()) << r.err.toStdString();
      const auto failure = c.failed.find(horn);
      if (failure == c.failed.end()) {
        EXPECT_EQ(record["result"], "updated");
        EXPECT_EQ(record["firmware_after"], "01.07") << "verified after its return";
        EXPECT_EQ(received.match(state).captured(1), alone) << state.toStdString();
        EXPECT_TRUE(state.contains("firmware 01.07, expecting 0 reports, image accepted")) << state.toStdString();
      } else {
        EXPECT_EQ(record["result"], "failed");
        EXPECT_TRUE(record["error"].toString().contains(failure->second)) << record["error"].toString().toStdString();
      }
    }
  }
}

// Information, settings and recovery, one horn at a time, each recorded as
// it ended, a failure with its reason.
TEST(RecordCli, EachOperationAndItsResult) {
  const Station s;
  EXPECT_EQ(s.run({"--simulate", "info"}).status, 0);
  EXPECT_EQ(s.run({"--simulate", "set", "--address", "9"}).status, 0);
  EXPECT_EQ(s.run({"--simulate=noreply", "info"}).status, 1);
  EXPECT_EQ(s.run({"--simulate=pending=20", "recover"}).status, 0);
  const QJsonArray records = s.history();
  ASSERT_EQ(records.size(), 4);
  // Newest first.
  EXPECT_EQ(records[0]["operation"], "recover");
  EXPECT_EQ(records[0]["firmware_after"], "01.00");
  EXPECT_EQ(records[1]["operation"], "info");
  EXPECT_EQ(records[1]["result"], "failed");
  EXPECT_TRUE(records[1]["error"].toString().startsWith("the horn did not answer")) << records[1]["error"].toString().toStdString();
  EXPECT_EQ(records[2]["operation"], "set");
  EXPECT_EQ(records[2]["settings_before"], "address 1, 115200,N,8,1");
  EXPECT_EQ(records[2]["settings_after"], "address 9, 115200,N,8,1");
  EXPECT_EQ(records[3]["operation"], "info");
  EXPECT_EQ(records[3]["result"], "ok");

  // No horn, nothing talked to: nothing recorded. And --record off keeps none.
  EXPECT_EQ(s.run({"--simulate=horns=0", "info"}).status, 3);
  EXPECT_EQ(s.history().size(), 4);
  EXPECT_EQ(s.run({"--simulate", "info"}, "off").status, 0);
  EXPECT_EQ(s.history().size(), 4);
}

#ifndef _WIN32
// A check of the horn on its RS-485 line: recorded with the horn on USB
// whose settings it used, or only the port when the settings were given.
TEST(RecordCli, BusCheck) {
  const Station s;
  const QString port = s.dir.filePath("line");
  const QString sim = "--simulate=bus=" + port + ",address=17,baud=9600,parity=3";
  EXPECT_EQ(s.run({sim, "bus", "check", port}).status, 0);
  EXPECT_EQ(s.run({sim, "bus", "check", port, "--address", "5", "--baud", "9600", "--parity", "even", "--stop", "1",
                   "--timeout", "0.1"})
                .status,
            1);
  const QJsonArray records = s.history({"--operation", "bus-check"});
  ASSERT_EQ(records.size(), 2);
  EXPECT_EQ(records[0]["result"], "silent");
  EXPECT_EQ(records[0]["path"], port);
  EXPECT_EQ(records[0]["serial"], "");
  EXPECT_EQ(records[1]["result"], "answered");
  EXPECT_EQ(records[1]["settings_before"], "address 17, 9600,E,8,1");
  EXPECT_EQ(records[1]["serial"], "SIM0001");
  // The simulated horn's record is left out unless asked for; the port's is not.
  const CliRun real = s.run({"--json", "history"});
  const QJsonArray shown = QJsonDocument::fromJson(real.out.toUtf8()).object()["records"].toArray();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0]["path"], port);
}
#endif

// A record file that cannot be used: the operation goes on and succeeds,
// one line says so; a station that requires its record fails.
TEST(RecordCli, ARecordThatCannotBeKept) {
  const Station s;
  QFile corrupt(s.dir.filePath("corrupt.sqlite"));
  ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
  corrupt.write(QByteArray(4096, 'x'));
  corrupt.close();
  for (const bool all : {false, true}) {
    const CliRun r = s.run(QStringList{"--simulate=horns=2", "info"} + (all ? QStringList{"--all"} : QStringList{}),
                        s.dir.filePath("corrupt.sqlite"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains("01.00"));
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    // Not lost: it waits beside the file for a run that can write it.
    EXPECT_TRUE(r.err.startsWith("orva-usb: warning: the operation's record cannot be written now (the record '"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("file is not a database")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("it waits in '" + QDir::toNativeSeparators(s.dir.filePath("corrupt.sqlite.queue"))))
        << r.err.toStdString();
  }
  const CliRun required = s.run({"--simulate", "info", "--record-required"}, s.dir.filePath("corrupt.sqlite"));
  EXPECT_EQ(required.status, 1);
  EXPECT_TRUE(required.out.contains("01.00")) << "what was done is still shown";
  EXPECT_TRUE(required.err.contains("the information request went through, but its record could not be written"))
      << required.err.toStdString();
}

// A station that requires its record and does not get it fails in one
// line, which says why: not a warning and then the failure.
TEST(RecordCli, ARequiredRecordFailsInOneLine) {
  const Station s;
  const QString corrupt = s.dir.filePath("corrupt.sqlite");
  QFile file(corrupt);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, 'x'));
  file.close();
  struct Case {
    const char* name;
    QStringList args;
    std::map<QString, QString> env;
    const char* said;
  };
  std::vector<Case> cases = {
      {"a record that cannot be written",
       {"--record", corrupt, "--simulate", "info"},
       {},
       "the information request went through, but its record could not be written ("},
      {"with --all", {"--record", corrupt, "--simulate=horns=3", "info", "--all"}, {}, "but its record could not be written ("},
  };
  if (record::sharedStoreBuilt()) {
    const QString away = "host=" + s.dir.filePath("none") + " dbname=line";
    cases.push_back({"the line's database away",
                     {"--shared-record", away, "--simulate", "info"},
                     {},
                     "but its record did not reach the shared record: cannot reach the shared record"});
    cases.push_back({"a shared setting that cannot be used",
                     {"--simulate", "info"},
                     {{"ORVA_SHARED_RECORD", "host=db usr=station"}},
                     "but its record did not reach the shared record: the shared record's connection string cannot be read"});
  }
  if (!QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty())
    cases.push_back({"an update",
                     {"--record", corrupt, "--simulate=restart=0,fwafter=01.07", "update", "fw.bin"},
                     {{"ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY_OR_EMPTY}},
                     "the update went through, but its record could not be written ("});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = s.program(c.args + QStringList{"--record-required"}, c.env);
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("01.00")) << "what was done is still shown: " << r.out.toStdString();
    // The tool's own lines (an update's progress aside).
    const QStringList said = r.err.split('\n').filter(QRegularExpression("^orva-usb: "));
    EXPECT_EQ(said.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
  }
}

TEST(RecordCli, HistoryFiltersAndFormats) {
  const Station s;
  EXPECT_EQ(s.run({"--simulate=horns=3", "info", "--all", "--station", "bench-a"}).status, 0);
  EXPECT_EQ(s.run({"--simulate=horns=3,2:noreply", "info", "--all", "--station", "bench-b"}).status, 1);
  // Texts from a horn are data, whatever they hold.
  EXPECT_EQ(s.run({"--simulate=serial==HYPERLINK(x)", "info", "--station", "bench-c"}).status, 0);

  struct Case {
    QStringList filters;
    int records;
  };
  const std::vector<Case> cases = {
      {{}, 7},
      {{"--serial", "SIM0002"}, 2},
      {{"--station", "bench-b"}, 3},
      {{"--station", "bench-b", "--result", "failed"}, 1},
      {{"--operation", "update"}, 0},
      {{"--since", "2000-01-01", "--until", "2999-12-31"}, 7},
      {{"--until", "2000-01-01"}, 0},
      {{"--serial", "' OR 1=1 --"}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(s.history(c.filters).size(), c.records) << c.filters.join(' ').toStdString();

  const CliRun table = s.run({"history", "--simulated", "--station", "bench-b"});
  ASSERT_EQ(table.status, 0);
  // Three rows; the failure's reason on a line of its own under its row;
  // every line fits 120 columns.
  const QStringList lines = table.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 5) << table.out.toStdString();
  EXPECT_TRUE(lines[0].startsWith("TIME (UTC)  ")) << lines[0].toStdString();
  const int failed = static_cast<int>(lines.indexOf(QRegularExpression(".*  failed  .*")));
  ASSERT_GT(failed, 0) << table.out.toStdString();
  EXPECT_TRUE(lines.value(failed + 1).startsWith("    the horn did not answer")) << table.out.toStdString();
  for (const QString& line : lines) EXPECT_LE(line.size(), 120) << line.toStdString();

  const CliRun csv = s.run({"history", "--simulated", "--csv", "--station", "bench-c"});
  ASSERT_EQ(csv.status, 0);
  const QStringList rows = csv.out.split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_TRUE(rows[0].startsWith("uuid,at,station,operator,"));
  // The serial "=HYPERLINK(x)" is no formula; the settings are quoted for
  // their commas.
  EXPECT_TRUE(rows[1].contains(",'=HYPERLINK(x),")) << rows[1].toStdString();
  EXPECT_TRUE(rows[1].contains(",\"address 1, 115200,N,8,1\",")) << rows[1].toStdString();
  // A control character from the device is written escaped, as the table
  // shows it: a CSV shown on a terminal does not drive it.
  EXPECT_EQ(s.run({"--simulate=serial=\x1b[31mRED", "info", "--station", "bench-d"}).status, 0);
  const CliRun escaped = s.run({"history", "--simulated", "--csv", "--station", "bench-d"});
  EXPECT_TRUE(escaped.out.contains(",\\x1b[31mRED,")) << escaped.out.toStdString();
  EXPECT_FALSE(escaped.out.contains('\x1b'));

  // A filter given is a filter: empty, twice or unknown is a mistake.
  const std::vector<std::pair<QStringList, QString>> bad = {
      {{"history", "--since", "last week"}, "bad value 'last week' for --since"},
      {{"--json", "history", "--csv"}, "do not go together"},
      {{"history", "--all"}, "--all does not go with 'history'"},
      {{"history", "--serial", ""}, "--serial needs a value"},
      {{"history", "--serial", "SIM0001", "--serial", "SIM0002"}, "--serial is given more than once"},
      {{"history", "--result", "fail"}, "unknown value 'fail' for --result: use one of ok, updated,"},
      {{"history", "--operation", "flash"}, "unknown value 'flash' for --operation"},
      {{"history", "--limit", "0"}, "bad value '0' for --limit"},
  };
  for (const auto& [args, why] : bad) {
    const CliRun r = s.run(args);
    EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(why)) << r.err.toStdString();
  }
  EXPECT_EQ(s.history({"--limit", "2"}).size(), 2);
  EXPECT_EQ(s.history({"--limit", "2", "--station", "bench-c"}).size(), 1);

  // A serial that is a number stays a number in the CSV.
  EXPECT_EQ(s.run({"--simulate=serial=-5", "info", "--station", "bench-d"}).status, 0);
  const CliRun number = s.run({"history", "--simulated", "--csv", "--station", "bench-d"});
  EXPECT_TRUE(number.out.contains(",-5,")) << number.out.toStdString();
  EXPECT_TRUE(number.out.split("\r\n")[0].endsWith(",sent,send_error")) << number.out.toStdString();
}

// history --html: one page whose figures are those history gives with the
// same filters, written by the program itself without a display.
TEST(RecordCli, HistoryReportCountsWhatHistorySays) {
  const Station s;
  EXPECT_EQ(s.run({"--simulate=horns=3", "info", "--all", "--station", "bench-a"}).status, 0);
  EXPECT_EQ(s.run({"--simulate=horns=3,2:noreply", "info", "--all", "--station", "bench-b"}).status, 1);
  const QString page = s.dir.filePath("report.html");
  struct Case {
    QStringList filters;
    QString title;  // what the page's title starts with
  };
  for (const Case& c : {Case{{}, "Production record: bench-a, bench-b, "},
                        Case{{"--station", "bench-b"}, "Production record: bench-b, "},
                        Case{{"--result", "failed"}, "Production record: bench-b, "}}) {
    SCOPED_TRACE(c.filters.join(' ').toStdString());
    const QJsonArray records = s.history(c.filters);
    std::map<QString, int> perStation;
    int failures = 0;
    for (const QJsonValue& r : records) {
      ++perStation[r["station"].toString()];
      failures += r["result"].toString() != "ok";
    }
    const CliRun r = s.run(QStringList{"history", "--simulated", "--html", page} + c.filters);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), QStringLiteral("Report written to '%1': %2 record%3, %4 of them no success.\n")
                                       .arg(QDir::toNativeSeparators(page))
                                       .arg(records.size())
                                       .arg(records.size() == 1 ? "" : "s")
                                       .arg(failures)
                                       .toStdString());
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(html.contains("<title>" + c.title)) << html.left(400).toStdString();
    for (const auto& [station, count] : perStation)
      EXPECT_TRUE(html.contains(QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td></tr>").arg(station).arg(count)))
          << station.toStdString();
  }

  // The program as it is run: no display, and nothing on standard error.
  const CliRun program = s.program({"history", "--simulated", "--html", page}, {{"DISPLAY", QString()}, {"WAYLAND_DISPLAY", QString()}});
  EXPECT_EQ(program.status, 0) << program.err.toStdString();
  EXPECT_TRUE(program.out.startsWith("Report written to")) << program.out.toStdString();
  EXPECT_EQ(program.err.toStdString(), "");

  const std::vector<std::tuple<QStringList, int, QString>> bad = {
      {{"history", "--html", s.record()}, 2, "which keeps the tool's record"},
      {{"history", "--html", page, "--csv"}, 2, "--html and --csv do not go together"},
      {{"history", "--html", s.dir.filePath("no/such/folder/r.html")}, 1, "cannot write"},
  };
  for (const auto& [args, status, why] : bad) {
    const CliRun r = s.run(args);
    EXPECT_EQ(r.status, status) << args.join(' ').toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(why)) << r.err.toStdString();
  }
}

// Every command that reached for a horn or a port leaves its record, also
// when it failed there: what was asked, what came of it, and why.
TEST(RecordCli, EveryOperationThatReachedAHorn) {
  const Station s;
  QFile small(s.dir.filePath("small.bin"));
  ASSERT_TRUE(small.open(QIODevice::WriteOnly));
  small.write(QByteArray(300, 'S'));
  small.close();
  struct Case {
    QStringList args;
    int status;
    const char* operation;
    const char* result;
    const char* detail;  // the file or what was asked
  };
  std::vector<Case> cases = {
      {{"--simulate=inuse", "info"}, 1, "info", "failed", ""},
      {{"--simulate=openfail", "set", "--address", "3"}, 1, "set", "failed", ""},
      {{"--simulate=openfail", "recover"}, 1, "recover", "failed", ""},
      {{"--simulate", "send", "small.bin"}, 0, "send", "sent", "small.bin"},
      {{"--simulate=noreply", "channel", "0", "on"}, 0, "channel", "ok", "channel 0 on"},
      {{"--simulate", "loader", "call"}, 0, "loader", "ok", "call"},
  };
#ifndef _WIN32
  const QString port = s.dir.filePath("line");
  cases.push_back({{"--simulate=bus=" + port + ",busflood", "bus", "check", port}, 1, "bus-check", "failed", ""});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CliRun r = s.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err.toStdString();
    const QJsonArray last = s.history({"--limit", "1"});
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last[0]["operation"], c.operation);
    EXPECT_EQ(last[0]["result"], c.result);
    EXPECT_EQ(last[0]["serial"], c.operation == QLatin1String("bus-check") ? "SIM0001" : "SIM0001");
    EXPECT_EQ(c.status == 0, last[0]["error"].toString().isEmpty()) << last[0]["error"].toString().toStdString();
    const QString detail = QLatin1String(c.detail);
    if (c.operation == QLatin1String("send")) {
      EXPECT_EQ(last[0]["file_size"], 300);
    }
    EXPECT_EQ(last[0]["file_name"].toString() + last[0]["detail"].toString(), detail);
  }
  // Nothing reached: no record.
  const qsizetype before = s.history().size();
  EXPECT_EQ(s.run({"--simulate", "channel", "7", "on"}).status, 2);
  EXPECT_EQ(s.history().size(), before);
}

#ifndef _WIN32
// A record file the user may read but not write: the operation goes on, one
// line says why the record was not kept. Run as another user when the tests
// run as root, whom no file mode stops.
TEST(RecordCli, AReadOnlyRecord) {
  const Station s;
  ASSERT_EQ(s.run({"--simulate", "info"}).status, 0);  // made, with one record
  ASSERT_TRUE(QFile::setPermissions(s.record(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  QFile::setPermissions(s.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup |
                                          QFile::ExeOther | QFile::ReadGroup | QFile::ReadOther);
  QProcess p;
  QStringList command = {QStringLiteral(ORVA_USB_CLI), "--record", s.record(), "--simulate", "info"};
  if (geteuid() == 0) command = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} + command;
  p.start(command.takeFirst(), command);
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(p.readAllStandardOutput().contains("Firmware:    01.00"));
  EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("the operation's record could not be kept: the record '" + s.record() + "' cannot be opened: "))
      << err.toStdString();
  QFile::setPermissions(s.record(), QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_EQ(s.history().size(), 1) << "the record it could not write is not half-written";
}

// A record that is no regular file (a FIFO would hold the run once the
// operation's output is out, until another program wrote to it), or an
// empty setting, is refused in one line before any horn is reached.
TEST(RecordCli, ARecordThatIsNoFile) {
  const Station s;
  const QString fifo = s.dir.filePath("fifo");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString beside = s.dir.filePath("beside.sqlite");
  ASSERT_EQ(mkfifo(QFile::encodeName(record::LocalStore::linePath(beside)).constData(), 0600), 0);
  const QString link = s.dir.filePath("link.sqlite");
  ASSERT_TRUE(QFile::link(s.dir.filePath("gone.sqlite"), link));
  struct Case {
    QStringList args;
    QString variable;  // ORVA_RECORD, if not the station's record
    QString said;
  };
  const QString fifoSaid = "the record's file '" + fifo + "' (from the command line) is a FIFO, not a regular file";
  const std::vector<Case> cases = {
      {{"--record", fifo, "--simulate", "info"}, {}, fifoSaid},
      {{"--record", fifo, "--simulate", "set", "--address", "3"}, {}, fifoSaid},
      {{"--record", fifo, "--simulate", "update", "fw.bin"}, {}, fifoSaid},
      {{"--simulate", "info"}, fifo, "the record's file '" + fifo + "' (from ORVA_RECORD) is a FIFO"},
      {{"--record", beside, "--simulate", "info"}, {}, "the record's file '" + beside + ".line' (from the command line) is a FIFO"},
      {{"--record", s.dir.path(), "--simulate", "info"}, {}, "is a folder, not a regular file"},
      {{"--record", link, "--simulate", "info"}, {}, "is a link to '" + s.dir.filePath("gone.sqlite") + "', which is not there"},
      {{"--record", "", "--simulate", "info"}, {}, "orva-usb: --record needs a value"},
      {{"--shared-record", " ", "--simulate", "info"}, {}, "orva-usb: --shared-record needs a value"},
      {{"--station", "", "--simulate", "info"}, {}, "orva-usb: --station needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CliRun r = s.program(c.args, c.variable.isEmpty() ? std::map<QString, QString>{}
                                                            : std::map<QString, QString>{{"ORVA_RECORD", c.variable}});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_EQ(r.out, "") << "no horn reached";
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
  }
  EXPECT_FALSE(QFile::exists(s.dir.filePath("gone.sqlite"))) << "nothing made through the link";
  EXPECT_FALSE(QFile::exists(s.record())) << "nor the default record";
}

// A run killed in the middle of an update, on a station that keeps its
// record to itself: the next run, which only adds its own record, reads
// the update as interrupted, never as pending for ever.
TEST(RecordCli, AKilledUpdateOnAStationOfItsOwn) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  const Station s;  // its first run is the update: the record is made by it
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ORVA_RECORD", s.record());
  env.insert("ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY_OR_EMPTY);
  QProcess update;
  update.setProcessEnvironment(env);
  update.setWorkingDirectory(s.dir.path());
  update.start(QStringLiteral(ORVA_USB_CLI), {"--simulate=pace=20000", "update", "fw.bin"});
  bool pending = false;
  for (int i = 0; i < 1000 && !pending; ++i) {
    QThread::msleep(10);
    if (auto store = record::LocalStore::open(s.record(), record::LocalStore::Access::Read); store) {
      record::Filter f;
      f.result = "pending";
      f.simulated = true;
      pending = !(*store)->find(f)->empty();
    }
  }
  ASSERT_TRUE(pending) << update.readAllStandardError().toStdString();
  update.kill();
  ASSERT_TRUE(update.waitForFinished(60000));
  for (int run = 0; run < 2; ++run) ASSERT_EQ(s.run({"--simulate", "info"}).status, 0);
  const QJsonArray updates = s.history({"--operation", "update"});
  ASSERT_EQ(updates.size(), 1);
  EXPECT_EQ(updates[0]["result"], "interrupted");
  EXPECT_EQ(s.history().size(), 3);
}

// A send killed in its middle: the pending record, kept before the first
// report with the file's name and size, is kept again with its SHA-256 once
// that is worked out, so the interrupted record names the bytes sent.
TEST(RecordCli, AKilledSendKeepsTheFilesHash) {
  const Station s;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ORVA_RECORD", s.record());
  QProcess send;
  send.setProcessEnvironment(env);
  send.setWorkingDirectory(s.dir.path());
  send.start(QStringLiteral(ORVA_USB_CLI), {"--simulate=pace=200", "send", "fw.bin"});
  const QString sha = QString::fromLatin1(QCryptographicHash::hash(QByteArray(30000, 'Z'), QCryptographicHash::Sha256).toHex());
  bool hashed = false;
  for (int i = 0; i < 1000 && !hashed; ++i) {
    QThread::msleep(10);
    if (auto store = record::LocalStore::open(s.record(), record::LocalStore::Access::Read); store) {
      record::Filter f;
      f.result = "pending";
      f.simulated = true;
      if (const auto found = (*store)->find(f); found && !found->empty()) hashed = found->front().fileSha256 == sha;
    }
  }
  ASSERT_TRUE(hashed) << send.readAllStandardError().toStdString();
  send.kill();
  ASSERT_TRUE(send.waitForFinished(60000));
  ASSERT_EQ(s.run({"--simulate", "info"}).status, 0);
  const QJsonArray sends = s.history({"--operation", "send"});
  ASSERT_EQ(sends.size(), 1);
  EXPECT_EQ(sends[0]["result"], "interrupted");
  EXPECT_EQ(sends[0]["file_name"], "fw.bin");
  EXPECT_EQ(sends[0]["file_size"], 30000);
  EXPECT_EQ(sends[0]["file_sha256"], sha);
}

// A configuration file that cannot be read (a link to nothing in its
// place, a FIFO) is said in one line, and the records wait for the line
// unsent, without the host's name for the station's.
TEST(RecordCli, AConfigurationFileThatCannotBeRead) {
  struct Case {
    const char* name;
    std::function<std::map<QString, QString>(const QTemporaryDir&)> arrange;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"a link to nothing in the user's configuration folder",
       [](const QTemporaryDir& dir) {
         EXPECT_TRUE(QDir().mkpath(dir.filePath("home/orva-usb")));
         EXPECT_TRUE(QFile::link(dir.filePath("gone.conf"), dir.filePath("home/orva-usb/record.conf")));
         return std::map<QString, QString>{{"ORVA_RECORD_CONFIG", QString()},
                                           {"XDG_CONFIG_HOME", dir.filePath("home")},
                                           {"XDG_CONFIG_DIRS", dir.filePath("none")}};
       },
       "cannot be read: it is a link to"},
      {"a FIFO",
       [](const QTemporaryDir& dir) {
         EXPECT_EQ(mkfifo(QFile::encodeName(dir.filePath("record.conf")).constData(), 0600), 0);
         return std::map<QString, QString>{{"ORVA_RECORD_CONFIG", dir.filePath("record.conf")}};
       },
       "cannot be read: it is a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Station s;
    const CliRun r = s.program({"--simulate", "info"}, c.arrange(s.dir));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("01.00"));
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("orva-usb: warning: the record's configuration file '")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
    const QJsonArray records = s.history();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["sent"], "unsent") << "due for the line, which the file may name";
    EXPECT_EQ(records[0]["station"], "") << "named when it is sent";
  }
}

#ifdef __linux__
// The PostgreSQL client library is loaded only by a run that will reach
// for the line's database: not by the runs of a back-off, whether the
// connection string comes from the command line or the environment. The
// dynamic loader says what it loads (LD_DEBUG).
TEST(RecordCli, NoClientLibraryWhileTheLineRests) {
  if (!record::sharedStoreBuilt()) GTEST_SKIP() << "this build has no PostgreSQL client";
  const Station s;
  const QString away = "host=" + s.dir.filePath("none") + " dbname=line";
  struct Case {
    const char* name;
    QStringList args;
    QString variable;  // ORVA_SHARED_RECORD
    bool loads;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"the first run", {"--shared-record", away, "--simulate", "info"}, {}, true, "cannot reach the shared record"},
      {"a run of the back-off", {"--shared-record", away, "--simulate", "info"}, {}, false, "tried again after"},
      {"from the environment", {"--simulate", "info"}, away, false, "tried again after"},
      {"another setting, tried at once",
       {"--shared-record", away + " user=another", "--simulate", "info"},
       {},
       true,
       "cannot reach the shared record"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString log = s.dir.filePath(QStringLiteral("ld-%1").arg(++run));
    std::map<QString, QString> env = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", log}};
    if (!c.variable.isEmpty()) env["ORVA_SHARED_RECORD"] = c.variable;
    const CliRun r = s.program(c.args, env);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
    QByteArray loaded;
    for (const QString& name : QDir(s.dir.path()).entryList({QFileInfo(log).fileName() + ".*"}, QDir::Files)) {
      QFile f(s.dir.filePath(name));
      if (f.open(QIODevice::ReadOnly)) loaded += f.readAll();
    }
    ASSERT_TRUE(loaded.contains("libQt6Core")) << "the loader's log is read";
    EXPECT_EQ(loaded.contains("libpq.so"), c.loads);
  }
}
#endif

// Reading changes nothing, so a copy on a read-only medium (or a full
// disk) can be read: its folder takes no new file, not even SQLite's own.
TEST(RecordCli, HistoryOfAReadOnlyCopy) {
  const Station s;
  ASSERT_EQ(s.run({"--simulate=horns=2", "info", "--all"}).status, 0);
  QTemporaryDir copyDir;
  const QString copy = copyDir.filePath("record.sqlite");
  ASSERT_TRUE(QFile::copy(s.record(), copy));
  if (QFile::exists(s.record() + "-wal")) {
    ASSERT_TRUE(QFile::copy(s.record() + "-wal", copy + "-wal"));
  }
  for (const QString& f : {copy, copy + "-wal"})
    if (QFile::exists(f)) QFile::setPermissions(f, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
  QFile::setPermissions(copyDir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::ExeOther);
  QProcess p;
  QStringList command = {QStringLiteral(ORVA_USB_CLI), "--record", copy, "--json", "history", "--simulated"};
  if (geteuid() == 0) command = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} + command;
  p.start(command.takeFirst(), command);
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  EXPECT_EQ(err, "");
  EXPECT_EQ(QJsonDocument::fromJson(p.readAllStandardOutput()).object()["records"].toArray().size(), 2);
  QFile::setPermissions(copyDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(QDir(copyDir.path()).entryList(QDir::Files).size(), QFile::exists(copy + "-wal") ? 2 : 1);
}
#endif

}  // namespace
}  // namespace orva
