// The record shared by a line of stations, against a real PostgreSQL server
// that the test starts in a folder of its own (pg_server.sh): stations
// writing at once, a server that goes away and comes back, an older schema.
// The stations are separate runs of the built orva-usb.
#include "record/local_store.h"
#include "record/recorder.h"
#include "record/shared_store.h"
#include "tests/record/pg_server.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef ORVA_TEST_SERVICE_KEY
#define ORVA_TEST_SERVICE_KEY_OR_EMPTY ORVA_TEST_SERVICE_KEY
#else
#define ORVA_TEST_SERVICE_KEY_OR_EMPTY ""
#endif

namespace orva::record {
namespace {

using testing::PgServer;

// A station: its own local record and name, the line's shared record, the
// password only in PostgreSQL's password file.
struct Station {
  QTemporaryDir dir;
  QString name;
  const PgServer& server;
  Station(QString stationName, const PgServer& pg) : name(std::move(stationName)), server(pg) {
    for (const auto& [file, size] : {std::pair{"RunRAM_UpdateFW.bin", 4000}, std::pair{"fw.bin", 30000}}) {
      QFile f(dir.filePath(file));
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(size, 'Z'));
    }
  }
  QString localPath() const { return dir.filePath("record.sqlite"); }
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVA_RECORD", localPath());
    env.insert("ORVA_SHARED_RECORD", server.conninfo());
    env.insert("ORVA_STATION", name);
    env.insert("PGPASSFILE", server.passFile());
    env.insert("ORVA_SERVICE_KEY", ORVA_TEST_SERVICE_KEY_OR_EMPTY);
    return env;
  }
  void start(QProcess& p, const QStringList& args) const {
    p.setProcessEnvironment(environment());
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(ORVA_USB_CLI), args);
  }
  // Runs to its end: exit status, standard error.
  std::pair<int, QString> run(const QStringList& args) const {
    QProcess p;
    start(p, args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError())};
  }
  int unsent() const {
    auto store = LocalStore::open(localPath());
    EXPECT_TRUE(store.ok()) << store.message().toStdString();
    return store ? static_cast<int>((*store)->backlog()->unsent) : -1;
  }
  std::vector<Entry> local() const {
    Filter everything;
    everything.simulated = true;
    return LocalStore::open(localPath()).value()->find(everything).value();
  }
};

// Runs SQL as the server's owner; the server's error, empty when none.
QString ownerSql(const PgServer& server, const QString& sql, const QString& conninfo = {}) {
  qputenv("PGPASSFILE", server.passFile().toLocal8Bit());
  PGconn* c = PQconnectdb((conninfo.isEmpty() ? server.conninfo() : conninfo).toUtf8().constData());
  QString error;
  if (PQstatus(c) != CONNECTION_OK) {
    error = QString::fromUtf8(PQerrorMessage(c));
  } else {
    PGresult* r = PQexec(c, sql.toUtf8().constData());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) error = QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
  }
  PQfinish(c);
  return error;
}

std::vector<Entry> sharedEntries(const PgServer& server, const QString& conninfo = {}) {
  qputenv("PGPASSFILE", server.passFile().toLocal8Bit());
  auto store = SharedStore::connect(conninfo.isEmpty() ? server.conninfo() : conninfo);
  EXPECT_TRUE(store.ok()) << store.message().toStdString();
  if (!store) return {};
  Filter everything;
  everything.simulated = true;
  auto found = (*store)->find(everything);
  EXPECT_TRUE(found.ok()) << found.message().toStdString();
  return found ? *found : std::vector<Entry>{};
}

// Two stations update four horns each at once, with --all: every record is
// in the shared database once, with its station, horn and firmware file.
TEST(SharedRecord, TwoStationsAtOnce) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  START_SERVER(server);
  const Station a("line1-a", server), b("line1-b", server);
  QProcess pa, pb;
  const QStringList update = {"--simulate=horns=4,restart=0,fwafter=01.07", "update", "fw.bin", "--all"};
  const QStringList info = {"--simulate=horns=4", "info", "--all"};
  a.start(pa, update);
  b.start(pb, update);
  ASSERT_TRUE(pa.waitForFinished(120000) && pb.waitForFinished(120000));
  EXPECT_EQ(pa.exitCode(), 0) << pa.readAllStandardError().toStdString();
  EXPECT_EQ(pb.exitCode(), 0) << pb.readAllStandardError().toStdString();
  a.start(pa, info);
  b.start(pb, info);
  ASSERT_TRUE(pa.waitForFinished(120000) && pb.waitForFinished(120000));
  EXPECT_EQ(pa.readAllStandardError(), "");
  EXPECT_EQ(pb.readAllStandardError(), "");

  const std::vector<Entry> shared = sharedEntries(server);
  ASSERT_EQ(shared.size(), 16u);
  std::map<QString, int> perStationHornOperation;
  std::set<QString> uuids;
  const QString sha = QString::fromLatin1(QCryptographicHash::hash(QByteArray(30000, 'Z'), QCryptographicHash::Sha256).toHex());
  for (const Entry& e : shared) {
    uuids.insert(e.uuid);
    ++perStationHornOperation[e.station + ' ' + e.serial + ' ' + e.operation];
    if (e.operation == "update") {
      EXPECT_EQ(e.result, "updated");
      EXPECT_EQ(e.firmwareBefore, "01.00");
      EXPECT_EQ(e.firmwareAfter, "01.07");
      EXPECT_EQ(e.fileName, "fw.bin");
      EXPECT_EQ(e.fileSize, 30000);
      EXPECT_EQ(e.fileSha256, sha);
    }
  }
  EXPECT_EQ(uuids.size(), 16u);
  for (const QString station : {"line1-a", "line1-b"})
    for (int horn = 1; horn <= 4; ++horn)
      for (const QString operation : {"update", "info"})
        EXPECT_EQ(perStationHornOperation[QStringLiteral("%1 SIM000%2 %3").arg(station).arg(horn).arg(operation)], 1)
            << station.toStdString() << " " << horn << " " << operation.toStdString();
  EXPECT_EQ(a.unsent(), 0);
  EXPECT_EQ(b.unsent(), 0);

  // Read back by the command line, from the shared record: one station's.
  QProcess history;
  a.start(history, {"history", "--shared", "--simulated", "--station", "line1-b", "--operation", "update", "--json"});
  ASSERT_TRUE(history.waitForFinished(60000));
  EXPECT_EQ(history.readAllStandardOutput().count("\"station\":\"line1-b\""), 4);
}

// The server goes away between operations: their records stay here,
// unsent, said in one line each run; the operations succeed. Back, the next
// operation sends them, and `sync` sends what is left; nothing twice.
TEST(SharedRecord, ServerDownInTheMiddle) {
  START_SERVER(server);
  const Station s("line2-a", server);
  const QStringList info = {"--simulate=horns=3", "info", "--all"};
  EXPECT_EQ(s.run(info), std::make_pair(0, QString()));
  server.stop();
  const auto [status, err] = s.run(info);
  EXPECT_EQ(status, 0) << "the operation does not fail for its record";
  EXPECT_EQ(err.count('\n'), 1) << "one line for three horns: " << err.toStdString();
  EXPECT_TRUE(err.contains("cannot reach the shared record")) << err.toStdString();
  EXPECT_TRUE(err.contains("kept here unsent")) << err.toStdString();
  EXPECT_EQ(s.run({"--simulate", "set", "--address", "7"}).first, 0);
  EXPECT_EQ(s.unsent(), 4);
  // The station that asks for its record to reach the line fails the
  // operation, and still keeps the record here.
  const auto [requiredStatus, requiredErr] = s.run({"--simulate", "info", "--record-required"});
  EXPECT_EQ(requiredStatus, 1);
  EXPECT_TRUE(requiredErr.contains("the information request went through, but its record did not reach the shared record"))
      << requiredErr.toStdString();
  EXPECT_EQ(s.unsent(), 5);
  const auto [syncDown, syncErr] = s.run({"sync"});
  EXPECT_EQ(syncDown, 1);
  EXPECT_TRUE(syncErr.contains("cannot reach the shared record")) << syncErr.toStdString();

  // Back, but within the back-off the runs that found it away remembered:
  // not tried again by an operation, said so; `sync` tries at once.
  server.start();
  const auto [backedOff, backedOffErr] = s.run({"--simulate", "info"});
  EXPECT_EQ(backedOff, 0);
  EXPECT_TRUE(backedOffErr.contains("tried again after")) << backedOffErr.toStdString();
  EXPECT_EQ(s.unsent(), 6);
  const auto syncOut = [&] {
    QProcess sync;
    s.start(sync, {"sync"});
    EXPECT_TRUE(sync.waitForFinished(60000));
    return sync.readAllStandardOutput();
  };
  EXPECT_EQ(syncOut(), "6 records sent to the shared record.\n");
  EXPECT_EQ(s.run({"--simulate", "info"}), std::make_pair(0, QString()));
  EXPECT_EQ(s.unsent(), 0);
  server.stop();
  EXPECT_EQ(s.run({"--simulate", "recover"}).first, 0);
  server.start();
  EXPECT_EQ(syncOut(), "1 record sent to the shared record.\n");
  EXPECT_EQ(s.run({"sync"}).first, 0);

  const std::vector<Entry> shared = sharedEntries(server);
  const std::vector<Entry> local = s.local();
  ASSERT_EQ(local.size(), 11u);
  std::set<QString> localUuids, sharedUuids;
  for (const Entry& e : local) localUuids.insert(e.uuid);
  for (const Entry& e : shared) sharedUuids.insert(e.uuid);
  EXPECT_EQ(shared.size(), 11u) << "each once";
  EXPECT_EQ(sharedUuids, localUuids) << "none lost";
}

// Without the password file the server refuses the station: the operation
// goes on, the record stays here, and the password is asked of nobody.
TEST(SharedRecord, CredentialsOnlyFromPostgresqlsOwnPlaces) {
  START_SERVER(server);
  const Station s("line3-a", server);
  QProcess p;
  QProcessEnvironment env = s.environment();
  env.remove("PGPASSFILE");
  env.insert("HOME", s.dir.path());  // no ~/.pgpass of the user running the tests
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(ORVA_USB_CLI), {"--simulate", "info"});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0);
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_TRUE(err.contains("password")) << err.toStdString();
  EXPECT_EQ(s.unsent(), 1);
}

// A shared database that an older version of the tool made is migrated,
// its records kept, by stations that start at once.
TEST(SharedRecord, OlderSchemaMigrated) {
  START_SERVER(server);
  qputenv("PGPASSFILE", server.passFile().toLocal8Bit());
  PGconn* c = PQconnectdb(server.conninfo().toUtf8().constData());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  const char* v1 =
      "CREATE TABLE orva_schema (version integer NOT NULL); INSERT INTO orva_schema VALUES (1);"
      "CREATE TABLE orva_records (uuid text PRIMARY KEY, at timestamptz NOT NULL, station text NOT NULL,"
      " operator text NOT NULL, tool_version text NOT NULL, serial text NOT NULL, path text NOT NULL,"
      " vendor_id integer NOT NULL, product_id integer NOT NULL, device_type text NOT NULL,"
      " firmware_before text NOT NULL, firmware_after text NOT NULL, settings_before text NOT NULL,"
      " settings_after text NOT NULL, operation text NOT NULL, result text NOT NULL, error text NOT NULL,"
      " duration_ms bigint NOT NULL, received_at timestamptz NOT NULL DEFAULT now());"
      "INSERT INTO orva_records VALUES ('old-1', '2026-01-02 03:04:05+00', 'line0', 'ana', '0.9', 'SN1', 'p', 1046,"
      " 65313, 'A1', '01.00', '01.02', '', '', 'update', 'updated', '', 4200);";
  PGresult* r = PQexec(c, v1);
  ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);

  std::vector<std::thread> stations;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    stations.emplace_back([&] {
      if (!SharedStore::connect(server.conninfo())) ++failures;
    });
  for (std::thread& t : stations) t.join();
  EXPECT_EQ(failures.load(), 0);

  auto store = SharedStore::connect(server.conninfo());
  ASSERT_TRUE(store.ok()) << store.message().toStdString();
  Entry e;
  e.uuid = "new-1";
  e.at = now();
  e.serial = "SN1";
  e.fileName = "fw.bin";
  ASSERT_TRUE((*store)->add({e}).ok());
  Filter bySerial;
  bySerial.serial = "SN1";
  const auto found = (*store)->find(bySerial);
  ASSERT_TRUE(found.ok()) << found.message().toStdString();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[1].uuid, "old-1");
  EXPECT_EQ((*found)[1].at, "2026-01-02T03:04:05.000Z");
  EXPECT_EQ((*found)[0].fileName, "fw.bin");

  // The schema's steps hold every column the record reads and writes.
  c = PQconnectdb(server.conninfo().toUtf8().constData());
  r = PQexec(c, "SELECT column_name FROM information_schema.columns WHERE table_name = 'orva_records'");
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
  std::set<std::string> there;
  for (int i = 0; i < PQntuples(r); ++i) there.insert(PQgetvalue(r, i, 0));
  PQclear(r);
  PQfinish(c);
  for (const Column& column : columns()) EXPECT_TRUE(there.count(column.name)) << column.name;
}

// A shared record meant but not usable (a typo in its setting): every
// record stays here unsent, a station that requires it fails, and once the
// setting is mended every record arrives, each once; `sync --all` also
// sends those made before the station joined the line.
TEST(SharedRecord, ARefusedSettingThenMended) {
  START_SERVER(server);
  const Station s("line4-a", server);
  const auto withShared = [&](const QString& conninfo, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = s.environment();
    if (conninfo.isEmpty()) env.remove("ORVA_SHARED_RECORD");
    else env.insert("ORVA_SHARED_RECORD", conninfo);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(s.dir.path());
    p.start(QStringLiteral(ORVA_USB_CLI), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return std::make_tuple(p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                           QString::fromLocal8Bit(p.readAllStandardError()));
  };
  // Before the station joined the line: its own record only.
  EXPECT_EQ(std::get<0>(withShared({}, {"--simulate", "info"})), 0);
  const QString typo = QString(server.conninfo()).replace("user=", "usr=");
  const auto [status, out, err] = withShared(typo, {"--simulate", "info"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("cannot be read")) << err.toStdString();
  const auto [required, requiredOut, requiredErr] = withShared(typo, {"--simulate", "info", "--record-required"});
  EXPECT_EQ(required, 1);
  EXPECT_TRUE(requiredOut.contains("Firmware:")) << "the operation's own output still printed";
  EXPECT_TRUE(requiredErr.contains("went through, but its record did not reach the shared record")) << requiredErr.toStdString();
  EXPECT_EQ(s.unsent(), 2);
  const auto [syncStatus, syncOut, syncErr] = withShared(server.conninfo(), {"sync"});
  EXPECT_EQ(syncStatus, 0) << syncErr.toStdString();
  EXPECT_EQ(syncOut, "2 records sent to the shared record.\n");
  EXPECT_EQ(sharedEntries(server).size(), 2u);
  const auto [allStatus, allOut, allErr] = withShared(server.conninfo(), {"sync", "--all"});
  EXPECT_EQ(allStatus, 0) << allErr.toStdString();
  EXPECT_EQ(allOut, "1 new record sent to the shared record; it had 2 already.\n");
  EXPECT_EQ(sharedEntries(server).size(), 3u) << "each once";
}

// A station whose role may only use the schema, insert and select works on
// tables made beforehand; on a database without them it says plainly why,
// with the server's own reason.
TEST(SharedRecord, ALeastRightsStation) {
  START_SERVER(server);
  const Station owner("line5-owner", server);
  ASSERT_EQ(owner.run({"--simulate", "info"}), std::make_pair(0, QString()));  // makes the tables
  ASSERT_EQ(ownerSql(server, "CREATE ROLE station LOGIN PASSWORD 'station-pw';"
                             "GRANT USAGE ON SCHEMA public TO station;"
                             "GRANT SELECT, INSERT ON orva_records TO station;"
                             "GRANT SELECT ON orva_schema TO station;"),
            "");
  ASSERT_EQ(ownerSql(server, "CREATE DATABASE empty"), "");
  Station s("line5-a", server);
  QFile pass(s.dir.filePath("pgpass"));
  ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
  pass.write("*:*:*:station:station-pw\n");
  pass.close();
  pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  const auto run = [&](const QString& conninfo, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = s.environment();
    env.insert("ORVA_SHARED_RECORD", conninfo);
    env.insert("PGPASSFILE", pass.fileName());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORVA_USB_CLI), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return std::make_tuple(p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                           QString::fromLocal8Bit(p.readAllStandardError()));
  };
  const QString asStation = QString(server.conninfo()).replace("user=orva", "user=station");
  const auto [status, out, err] = run(asStation, {"--simulate=horns=2", "info", "--all"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(s.unsent(), 0);
  const auto [historyStatus, history, historyErr] = run(asStation, {"--json", "history", "--shared", "--simulated", "--station", "line5-a"});
  EXPECT_EQ(historyStatus, 0) << historyErr.toStdString();
  const QJsonArray records = QJsonDocument::fromJson(history.toUtf8()).object()["records"].toArray();
  ASSERT_EQ(records.size(), 2);
  EXPECT_FALSE(records[0]["received_at"].toString().isEmpty());

  const QString onEmpty = QString(asStation).replace("dbname=postgres", "dbname=empty");
  const auto [emptyStatus, emptyOut, emptyErr] = run(onEmpty, {"--simulate", "info"});
  EXPECT_EQ(emptyStatus, 0);
  EXPECT_TRUE(emptyErr.contains("schema is at version 0 and this tool needs")) << emptyErr.toStdString();
  EXPECT_TRUE(emptyErr.contains("permission denied for schema public")) << emptyErr.toStdString();
  EXPECT_EQ(s.unsent(), 1);
}

// A row the line's database cannot take (a text its encoding cannot hold)
// is set aside with the server's reason, and the records after it go on;
// a text it can hold arrives as it was written, whatever the encoding.
TEST(SharedRecord, ABadRowIsSetAside) {
  START_SERVER(server);
  ASSERT_EQ(ownerSql(server, "CREATE DATABASE eucjp ENCODING 'EUC_JP' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"), "");
  ASSERT_EQ(ownerSql(server, "CREATE DATABASE latin1 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"), "");
  struct Case {
    const char* database;
    QString badStation;  // a name the database cannot hold, or none
    QString goodStation;
  };
  const std::vector<Case> cases = {
      {"eucjp", QString::fromUtf8("bench-\xe2\x82\xac"), "bench-ok"},  // the euro sign: not in EUC_JP
      {"latin1", {}, QString::fromUtf8("Pr\xc3\xbc""fplatz-1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    Station s("unused", server);
    QProcessEnvironment env = s.environment();
    const QString conninfo = QString(server.conninfo()).replace("dbname=postgres", QStringLiteral("dbname=%1").arg(c.database));
    env.insert("ORVA_SHARED_RECORD", conninfo);
    const auto run = [&](const QStringList& args) {
      QProcess p;
      p.setProcessEnvironment(env);
      p.start(QStringLiteral(ORVA_USB_CLI), args);
      EXPECT_TRUE(p.waitForFinished(60000));
      return std::make_pair(p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError()));
    };
    if (!c.badStation.isEmpty()) {
      const auto [status, err] = run({"--simulate", "info", "--station", c.badStation});
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(err.contains("the shared record refused 1 record")) << err.toStdString();
      EXPECT_TRUE(err.contains("EUC_JP")) << err.toStdString();
    }
    EXPECT_EQ(run({"--simulate", "info", "--station", c.goodStation}), std::make_pair(0, QString()));
    EXPECT_EQ(run({"sync"}).first, 0) << "nothing waits: the bad row no longer blocks the queue";
    const std::vector<Entry> shared = sharedEntries(server, conninfo);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].station, c.goodStation);
    if (!c.badStation.isEmpty()) {
      const std::vector<Entry> local = s.local();
      ASSERT_EQ(local.size(), 2u);
      EXPECT_EQ(local[1].sendState, "set aside");
      EXPECT_TRUE(local[1].sendError.contains("EUC_JP")) << local[1].sendError.toStdString();
      QProcess status;
      status.setProcessEnvironment(env);
      status.start(QStringLiteral(ORVA_USB_CLI), {"sync", "--status"});
      ASSERT_TRUE(status.waitForFinished(60000));
      EXPECT_EQ(status.readAllStandardOutput(),
                "No record waits to be sent to the shared record.\n1 record is set aside: the shared record refused it "
                "('orva-usb history' shows why; 'orva-usb sync --all' offers them again).\n");
    }
  }
}

// Every wait on the line's database is bounded: a table another session
// holds locked, a host that takes the connection but never answers. The
// operation ends, its record stays here unsent, and a run after it does
// not wait for the silent host again.
TEST(SharedRecord, WaitsAreBounded) {
  START_SERVER(server);
  const Station s("line6-a", server);
  ASSERT_EQ(s.run({"--simulate", "info"}), std::make_pair(0, QString()));
  qputenv("PGPASSFILE", server.passFile().toLocal8Bit());
  PGconn* holder = PQconnectdb(server.conninfo().toUtf8().constData());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN; LOCK TABLE orva_records IN ACCESS EXCLUSIVE MODE;"));
  QElapsedTimer clock;
  clock.start();
  const auto [status, err] = s.run({"--simulate", "info"});
  EXPECT_LT(clock.elapsed(), 30000) << "not held until the lock goes";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(err.contains("canceling statement due to")) << err.toStdString();
  EXPECT_EQ(s.unsent(), 1);
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);

  // A host that takes the connection and says nothing.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const Station t("line6-b", server);
  QProcessEnvironment env = t.environment();
  env.insert("ORVA_SHARED_RECORD", QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=orva").arg(ntohs(address.sin_port)));
  const auto run = [&] {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORVA_USB_CLI), {"--simulate", "info"});
    EXPECT_TRUE(p.waitForFinished(60000));
    return std::make_pair(p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError()));
  };
  clock.restart();
  const auto [first, firstErr] = run();
  EXPECT_LT(clock.elapsed(), 30000);
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(firstErr.contains("cannot reach the shared record")) << firstErr.toStdString();
  const auto [second, secondErr] = run();
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(secondErr.contains("tried again after")) << "the back-off is remembered: " << secondErr.toStdString();
  EXPECT_EQ(t.unsent(), 2);

  // The operation's output comes before its record, and Ctrl-C while the
  // record waits for the line keeps both: the output, the record unsent.
  const Station u("line6-c", server);
  QProcess p;
  QProcessEnvironment uenv = u.environment();
  uenv.insert("ORVA_SHARED_RECORD", env.value("ORVA_SHARED_RECORD"));
  p.setProcessEnvironment(uenv);
  p.start(QStringLiteral(ORVA_USB_CLI), {"--simulate", "info"});
  QByteArray out;
  while (!out.contains("Modbus RTU") && p.waitForReadyRead(20000)) out += p.readAllStandardOutput();
  ASSERT_TRUE(out.contains("Modbus RTU")) << "the output is printed while the record still waits";
  EXPECT_EQ(p.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_EQ(u.unsent(), 1);
  close(silent);
}

// A table another session holds locked: the records of a run wait for it
// once, not once each, and the runs after it do not wait again while its
// back-off lasts. So also with the line's own server options (a schema of
// its own on the search path), which keep theirs and gain the bounds.
TEST(SharedRecord, ALockedTableIsWaitedForOnce) {
  START_SERVER(server);
  ASSERT_EQ(ownerSql(server, "CREATE SCHEMA line9"), "");
  struct Case {
    const char* name;
    QString options;
    const char* table;
  };
  const std::vector<Case> cases = {
      {"the server's defaults", {}, "public.orva_records"},
      {"the line's own options", " options='-c search_path=line9'", "line9.orva_records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Station s(QStringLiteral("line9-%1").arg(c.options.isEmpty() ? "a" : "b"), server);
    QProcessEnvironment env = s.environment();
    env.insert("ORVA_SHARED_RECORD", server.conninfo() + c.options);
    const auto run = [&](const QStringList& args) {
      QProcess p;
      p.setProcessEnvironment(env);
      p.start(QStringLiteral(ORVA_USB_CLI), args);
      EXPECT_TRUE(p.waitForFinished(120000)) << "not held until the lock goes";
      return std::make_pair(p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError()));
    };
    ASSERT_EQ(run({"--simulate", "info"}), std::make_pair(0, QString()));
    ASSERT_EQ(ownerSql(server, QStringLiteral("SELECT uuid FROM %1").arg(c.table)), "") << "made where the options say";
    PGconn* holder = PQconnectdb(server.conninfo().toUtf8().constData());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, QStringLiteral("BEGIN; LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE;").arg(c.table).toUtf8().constData()));
    const qsizetype waitsBefore = server.log().count("canceling statement due to");
    const auto [status, err] = run({"--simulate=horns=8", "info", "--all"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("canceling statement due to")) << err.toStdString();
    EXPECT_EQ(server.log().count("canceling statement due to") - waitsBefore, 1) << "one wait for eight records";
    EXPECT_EQ(s.unsent(), 8);
    const auto [after, afterErr] = run({"--simulate", "info"});
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(afterErr.contains("tried again after")) << "the failure is remembered: " << afterErr.toStdString();
    EXPECT_EQ(server.log().count("canceling statement due to") - waitsBefore, 1);
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
  }
}

// A sync that the line's database stops midway says how many went before
// it stopped, and keeps the rest here.
TEST(SharedRecord, ASyncThatStopsMidway) {
  START_SERVER(server);
  const Station s("line10-a", server);
  ASSERT_EQ(s.run({"--simulate", "info"}), std::make_pair(0, QString()));  // makes the tables
  ASSERT_EQ(ownerSql(server, "CREATE FUNCTION orva_stop() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                             "IF NEW.serial = 'SN-STOP' THEN RAISE EXCEPTION 'no more today'; END IF; RETURN NEW; END $$;"
                             "CREATE TRIGGER orva_stop BEFORE INSERT ON orva_records FOR EACH ROW EXECUTE FUNCTION orva_stop();"),
            "");
  {
    auto store = LocalStore::open(s.localPath());
    ASSERT_TRUE(store.ok()) << store.message().toStdString();
    for (int i = 0; i < 600; ++i) {
      Entry e;
      e.uuid = QStringLiteral("kept-%1").arg(i);
      e.at = now();
      e.station = s.name;
      e.operation = "info";
      e.result = "ok";
      e.serial = i == 550 ? QStringLiteral("SN-STOP") : QStringLiteral("SN%1").arg(i);
      ASSERT_TRUE((*store)->add(e, LocalStore::Sending::Unsent).ok());
    }
  }
  QProcess sync;
  s.start(sync, {"sync"});
  ASSERT_TRUE(sync.waitForFinished(60000));
  EXPECT_EQ(sync.exitCode(), 1);
  EXPECT_EQ(sync.readAllStandardOutput(), "500 records sent to the shared record.\n");
  const QString err = QString::fromLocal8Bit(sync.readAllStandardError());
  EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("no more today")) << err.toStdString();
  EXPECT_EQ(s.unsent(), 100);
  EXPECT_EQ(sharedEntries(server).size(), 501u);
}

// Records made while the station's configuration file could not be read
// wait here unsent, without a station's name; once the file can be read,
// they reach the line under the station's name, not the host's.
TEST(SharedRecord, AStationNamedOnlyInItsConfiguration) {
  START_SERVER(server);
  const Station s("unused", server);
  const QString config = s.dir.filePath("record.conf");
  ASSERT_TRUE(QFile::link(s.dir.filePath("managed.conf"), config));  // not there yet
  QProcessEnvironment env = s.environment();
  env.remove("ORVA_STATION");
  env.remove("ORVA_SHARED_RECORD");
  env.insert("ORVA_RECORD_CONFIG", config);
  const auto run = [&](const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORVA_USB_CLI), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return std::make_tuple(p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                           QString::fromLocal8Bit(p.readAllStandardError()));
  };
  const auto [status, out, err] = run({"--simulate", "info"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("configuration file")) << err.toStdString();
  EXPECT_EQ(s.unsent(), 1);
  QFile managed(s.dir.filePath("managed.conf"));
  ASSERT_TRUE(managed.open(QIODevice::WriteOnly));
  managed.write(("station = line11-bench2\nshared = " + server.conninfo() + "\n").toUtf8());
  managed.close();
  const auto [syncStatus, syncOut, syncErr] = run({"sync"});
  EXPECT_EQ(syncStatus, 0) << syncErr.toStdString();
  EXPECT_EQ(syncOut, "1 record sent to the shared record.\n");
  const std::vector<Entry> shared = sharedEntries(server);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].station, "line11-bench2");
  EXPECT_EQ(s.local()[0].station, "line11-bench2") << "named here as on the line";
}

// A run killed in the middle of an update leaves a pending record; the next
// run on the station completes it as interrupted and sends it, so the horn
// left mid-transfer is in the line's history.
TEST(SharedRecord, AKilledUpdateReachesTheLine) {
  if (QString(ORVA_TEST_SERVICE_KEY_OR_EMPTY).isEmpty()) GTEST_SKIP() << "this build knows only the key's digest";
  START_SERVER(server);
  const Station s("line7-a", server);
  QProcess update;
  s.start(update, {"--simulate=pace=20000", "update", "fw.bin"});
  bool pending = false;
  for (int i = 0; i < 1000 && !pending; ++i) {
    QThread::msleep(10);
    if (auto store = LocalStore::open(s.localPath(), LocalStore::Access::Read); store) {
      Filter f;
      f.result = "pending";
      f.simulated = true;
      pending = !(*store)->find(f)->empty();
    }
  }
  ASSERT_TRUE(pending) << update.readAllStandardError().toStdString();
  update.kill();
  ASSERT_TRUE(update.waitForFinished(60000));
  EXPECT_EQ(s.run({"--simulate", "info"}).first, 0);
  std::map<QString, QString> resultOf;
  for (const Entry& e : sharedEntries(server)) resultOf[e.operation] = e.result;
  EXPECT_EQ(resultOf["update"], "interrupted");
  EXPECT_EQ(resultOf["info"], "ok");
  EXPECT_EQ(s.unsent(), 0);
}

// A newer tool that only added columns to the shared schema: an older
// station goes on writing to it, and migrates nothing.
TEST(SharedRecord, ANewerAdditiveSchema) {
  START_SERVER(server);
  const Station s("line8-a", server);
  ASSERT_EQ(s.run({"--simulate", "info"}), std::make_pair(0, QString()));
  ASSERT_EQ(ownerSql(server, "ALTER TABLE orva_records ADD COLUMN shift text NOT NULL DEFAULT 'early';"
                             "UPDATE orva_schema SET version = 9;"),
            "");
  EXPECT_EQ(s.run({"--simulate", "info"}), std::make_pair(0, QString()));
  EXPECT_EQ(s.unsent(), 0);
  EXPECT_EQ(sharedEntries(server).size(), 2u);
}

}  // namespace
}  // namespace orva::record
