// The local record: its schema made and migrated, several writers at once,
// the filters of 'history', the files it cannot use, and where its
// settings come from.
#include "record/local_store.h"
#include "record/recorder.h"
#include "record/shared_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace orva::record {
namespace {

Entry entry(const QString& uuid, const QString& serial, const QString& at, const QString& result = "ok") {
  Entry e;
  e.uuid = uuid;
  e.serial = serial;
  e.at = at;
  e.station = "bench-1";
  e.operation = "update";
  e.result = result;
  e.firmwareBefore = "01.00";
  e.firmwareAfter = "01.07";
  e.fileName = "fw.bin";
  e.fileSize = 30000;
  e.fileSha256 = QString(64, 'a');
  return e;
}

std::unique_ptr<LocalStore> opened(const QString& path) {
  Result<std::unique_ptr<LocalStore>> store = LocalStore::open(path);
  EXPECT_TRUE(store.ok()) << store.message().toStdString();
  return store ? std::move(store).value() : nullptr;
}

// The schema version of the file at path, read as SQLite's shell would.
int userVersion(const QString& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* s = nullptr;
  int version = -1;
  if (sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    version = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return version;
}

// The schema's steps are history and keep their own SQL; what they make
// must hold every column the record reads and writes.
TEST(LocalStore, ANewDatabaseHasEveryColumnOfTheRecord) {
  QTemporaryDir dir;
  const QString path = dir.filePath("record.sqlite");
  ASSERT_TRUE(opened(path));
  sqlite3* db = nullptr;
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA table_info(records)", -1, &s, nullptr), SQLITE_OK);
  std::set<std::string> there;
  while (sqlite3_step(s) == SQLITE_ROW) there.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
  sqlite3_finalize(s);
  sqlite3_close(db);
  for (const Column& c : columns()) EXPECT_TRUE(there.count(c.name)) << c.name;
}

// A database the first version of the tool made, with one record in it,
// opens with its record kept and gains what the later versions keep.
TEST(LocalStore, MigratesTheFirstVersionsDatabase) {
  QTemporaryDir dir;
  const QString path = dir.filePath("record.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  const char* v1 =
      "CREATE TABLE records (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, at TEXT NOT NULL,"
      " station TEXT NOT NULL, operator TEXT NOT NULL, tool_version TEXT NOT NULL, serial TEXT NOT NULL,"
      " path TEXT NOT NULL, vendor_id INTEGER NOT NULL, product_id INTEGER NOT NULL, device_type TEXT NOT NULL,"
      " firmware_before TEXT NOT NULL, firmware_after TEXT NOT NULL, settings_before TEXT NOT NULL,"
      " settings_after TEXT NOT NULL, operation TEXT NOT NULL, result TEXT NOT NULL, error TEXT NOT NULL,"
      " duration_ms INTEGER NOT NULL, sent INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO records VALUES (1, 'old-1', '2026-01-02T03:04:05.000Z', 'bench-0', 'ana', '0.9', 'SN1',"
      " '/dev/hidraw0', 1046, 65313, 'A1', '01.00', '01.02', 'address 1, 9600,N,8,1', 'address 1, 9600,N,8,1',"
      " 'update', 'updated', '', 4200, 0);"
      "PRAGMA user_version = 1;";
  ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  auto store = opened(path);
  ASSERT_TRUE(store);
  Filter bySerial;
  bySerial.serial = "SN1";
  const auto old = store->find(bySerial);
  ASSERT_TRUE(old.ok());
  ASSERT_EQ(old->size(), 1u);
  EXPECT_EQ((*old)[0].firmwareAfter, "01.02");
  EXPECT_EQ((*old)[0].fileName, "");
  EXPECT_EQ(store->backlog()->unsent, 1) << "unsent before, unsent after";
  ASSERT_TRUE(store->add(entry("new-1", "SN1", "2026-02-01T00:00:00.000Z"), LocalStore::Sending::Local).ok());
  const auto both = store->find(bySerial);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].fileSha256, QString(64, 'a'));
  store.reset();
  // Opened again, nothing is migrated twice.
  ASSERT_TRUE(opened(path));
}

// A newer version of the tool only adds columns: an older one goes on
// writing and reading the file, and changes nothing of its schema.
TEST(LocalStore, ANewerAdditiveSchemaIsUsedAsItIs) {
  QTemporaryDir dir;
  const QString path = dir.filePath("record.sqlite");
  ASSERT_TRUE(opened(path));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE records ADD COLUMN future TEXT NOT NULL DEFAULT 'f'; PRAGMA user_version = 9;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto store = opened(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->add(entry("a", "SN1", record::now()), LocalStore::Sending::Local).ok());
  EXPECT_EQ(store->find({})->size(), 1u);
  store.reset();
  EXPECT_EQ(userVersion(path), 9);
}

// Files the record cannot use: one line that names the file and the reason.
TEST(LocalStore, UnusableFilesAreNamed) {
  QTemporaryDir dir;
  QFile corrupt(dir.filePath("corrupt.sqlite"));
  ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
  corrupt.write(QByteArray(8192, 'x'));
  corrupt.close();
  QFile plain(dir.filePath("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.sqlite"));
  struct Case {
    QString path;
    const char* why;
  };
  std::vector<Case> cases = {
      {dir.filePath("corrupt.sqlite"), "file is not a database"},
      {dir.filePath("plain/record.sqlite"), "cannot make the folder"},
      {dir.filePath("folder.sqlite"), "unable to open database file"},
  };
#ifndef _WIN32
  // Read-only where the platform enforces it (root writes anyway).
  if (geteuid() != 0) {
    ASSERT_TRUE(opened(dir.filePath("readonly.sqlite")));
    QFile::setPermissions(dir.filePath("readonly.sqlite"), QFile::ReadOwner);
    cases.push_back({dir.filePath("readonly.sqlite"), "read-only"});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const auto store = LocalStore::open(c.path);
    ASSERT_FALSE(store.ok());
    EXPECT_TRUE(store.message().startsWith(QStringLiteral("the record '%1' cannot be opened: ").arg(QDir::toNativeSeparators(c.path))))
        << store.message().toStdString();
    EXPECT_TRUE(store.message().contains(c.why)) << store.message().toStdString();
    EXPECT_FALSE(store.message().contains('\n'));
  }
}

// Writers in several threads, each with its own recorder and connection as
// separate programs have: every entry is there once, also those that had to
// wait in the queue while another writer held the file.
TEST(LocalStore, SeveralWritersAtOnce) {
  QTemporaryDir dir;
  const QString path = dir.filePath("record.sqlite");
  constexpr int kWriters = 6, kEach = 40;
  std::vector<std::thread> writers;
  std::mutex mutex;
  QStringList failures;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      Settings s;
      s.localPath = path;
      s.sharingMeant = true;
      s.sharedProblem = "none set in this test";
      Recorder recorder(s);
      for (int i = 0; i < kEach; ++i) {
        Entry e = entry(QStringLiteral("w%1-%2").arg(w).arg(i), QStringLiteral("SN%1").arg(i % 7), record::now());
        const Recorder::Outcome o = recorder.record(e);
        if (o.warning.contains("could not be kept")) {
          const std::lock_guard lock(mutex);
          failures << o.warning;
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
  auto store = opened(path);  // takes in what waited in the queue
  const auto all = store->find({});
  ASSERT_TRUE(all.ok());
  std::set<QString> uuids;
  for (const Entry& e : *all) uuids.insert(e.uuid);
  EXPECT_EQ(all->size(), std::size_t{kWriters * kEach});
  EXPECT_EQ(uuids.size(), std::size_t{kWriters * kEach});
  EXPECT_EQ(store->backlog()->unsent, kWriters * kEach);
  EXPECT_FALSE(QFile::exists(LocalStore::queuePath(path)));
  // An entry added twice (sent again after an interruption) is there once.
  ASSERT_TRUE(store->add(entry("w0-0", "SN0", record::now()), LocalStore::Sending::Unsent).ok());
  EXPECT_EQ(store->find({})->size(), std::size_t{kWriters * kEach});
}

TEST(LocalStore, Filters) {
  QTemporaryDir dir;
  auto store = opened(dir.filePath("record.sqlite"));
  ASSERT_TRUE(store);
  const std::vector<Entry> entries = {entry("a", "SN1", "2026-03-01T08:00:00.000Z"),
                                      entry("b", "SN2", "2026-03-02T08:00:00.000Z", "failed"),
                                      entry("c", "SN1", "2026-03-03T08:00:00.000Z", "unchanged")};
  for (const Entry& e : entries) ASSERT_TRUE(store->add(e, LocalStore::Sending::Local).ok());
  struct Case {
    const char* name;
    Filter filter;
    QStringList uuids;  // newest first
  };
  const auto filter = [](auto set) {
    Filter f;
    set(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"all", {}, {"c", "b", "a"}},
      {"serial", filter([](Filter& f) { f.serial = "SN1"; }), {"c", "a"}},
      {"result", filter([](Filter& f) { f.result = "failed"; }), {"b"}},
      {"since a day", filter([](Filter& f) { f.since = timeOf("2026-03-02"); }), {"c", "b"}},
      {"until a day's end", filter([](Filter& f) { f.until = timeOf("2026-03-02", true); }), {"b", "a"}},
      {"serial and time", filter([](Filter& f) { f.serial = "SN1"; f.until = timeOf("2026-03-02T00:00:00Z"); }), {"a"}},
      {"an injection is a value", filter([](Filter& f) { f.serial = "SN1' OR '1'='1"; }), {}},
      {"station", filter([](Filter& f) { f.station = "elsewhere"; }), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = store->find(c.filter);
    ASSERT_TRUE(found.ok()) << found.message().toStdString();
    QStringList uuids;
    for (const Entry& e : *found) uuids << e.uuid;
    EXPECT_EQ(uuids, c.uuids);
  }
}

TEST(RecordTime, Forms) {
  const std::vector<std::tuple<QString, bool, QString>> cases = {
      {"2026-12-01", false, "2026-12-01T00:00:00.000Z"},
      {"2026-12-01", true, "2026-12-01T23:59:59.999Z"},
      {"2026-12-01 10:30", false, "2026-12-01T10:30:00.000Z"},
      {"2026-12-01T10:30:00Z", false, "2026-12-01T10:30:00.000Z"},
      {"2026-12-01T10:30:00+02:00", false, "2026-12-01T08:30:00.000Z"},
      {"yesterday", false, ""},
      {"2026-13-01", false, ""},
  };
  for (const auto& [given, end, expected] : cases) EXPECT_EQ(timeOf(given, end), expected) << given.toStdString();
}

// The command line wins over the environment, which wins over the
// configuration file; a password is never taken from a setting.
// A password in the line's connection string is refused wherever it
// stands, and only then; the quick look (before libpq is loaded) lets
// through only strings that cannot hold one.
TEST(SharedStoreSettings, APasswordIsRefusedWhereverItStands) {
  if (!sharedStoreBuilt()) GTEST_SKIP() << "built without the shared record";
  struct Case {
    const char* conninfo;
    bool refused;
  };
  const Case cases[] = {
      {"host=db dbname=p", false},
      {"postgresql://orva@db:5432/p", false},
      {"postgresql://db:5432/p?user=orva", false},
      {"host=db dbname=p password=secret", true},
      {"postgresql://orva:secret@db/p", true},
      {"POSTGRESQL://orva:secret@db/p", true},
      {"postgresql://db/p?password=secret", true},
      {"host=db sslpassword=secret", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    for (const bool quick : {true, false}) {
      const Status s = record::SharedStore::acceptable(QString::fromLatin1(c.conninfo), quick);
      EXPECT_EQ(!s.ok(), c.refused) << "quick " << quick;
      if (!s.ok()) {
        EXPECT_FALSE(s.message().contains("secret"));
      }
    }
  }
}

TEST(RecordSettings, WhereEachComesFrom) {
  QTemporaryDir dir;
  const QString config = dir.filePath("record.conf");
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("# a station of line 2\n[record]\nstation = line2-bench3\nshared = host=db.example dbname=production\n"
             "required = yes\nlocal = /var/lib/orva/record.sqlite\n");
  file.close();
  qputenv(kConfigVariable, config.toLocal8Bit());
  const QByteArray savedLocal = qgetenv(kLocalVariable);
  qunsetenv(kLocalVariable);

  Settings s = settingsOf({}).value();
  EXPECT_EQ(s.station, "line2-bench3");
  EXPECT_TRUE(s.required);
  EXPECT_EQ(s.localPath, "/var/lib/orva/record.sqlite");
  if (sharedStoreBuilt()) {
    EXPECT_EQ(s.shared, "host=db.example dbname=production");
    EXPECT_TRUE(s.problems.isEmpty());
  } else {
    // A build without a PostgreSQL client keeps the record here, and says so.
    EXPECT_TRUE(s.shared.isEmpty());
    ASSERT_EQ(s.problems.size(), 1);
    EXPECT_TRUE(s.problems[0].contains("no PostgreSQL client")) << s.problems[0].toStdString();
  }

  qputenv(kStationVariable, "from-env");
  qputenv(kLocalVariable, "off");
  s = settingsOf({}).value();
  EXPECT_EQ(s.station, "from-env");
  EXPECT_FALSE(s.enabled);
  GivenSettings given;
  given.station = "from-command-line";
  given.localPath = dir.filePath("given.sqlite");
  s = settingsOf(given).value();
  EXPECT_EQ(s.station, "from-command-line");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.localPath, dir.filePath("given.sqlite"));

  if (sharedStoreBuilt()) {
    // A password on the command line: refused. From elsewhere: left out,
    // said, and the record stays here.
    for (const QString& conninfo : {QStringLiteral("host=db dbname=p password=secret"),
                                    QStringLiteral("postgresql://orva:secret@db/p")}) {
      GivenSettings withPassword;
      withPassword.shared = conninfo;
      const auto refused = settingsOf(withPassword);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().fault(), Fault::Input);
      EXPECT_FALSE(refused.message().contains("secret"));
      qputenv(kSharedVariable, conninfo.toUtf8());
      s = settingsOf({}).value();
      EXPECT_TRUE(s.shared.isEmpty());
      ASSERT_EQ(s.problems.size(), 1);
      EXPECT_TRUE(s.problems[0].contains(kSharedVariable)) << s.problems[0].toStdString();
      EXPECT_FALSE(s.problems[0].contains("secret"));
      EXPECT_TRUE(s.sharingMeant) << "its records wait here for the line, unsent";
    }
  }
  // A shared record meant but not usable: a typo, a configuration file
  // that cannot be read (also where a folder or a link to nothing stands in
  // its place). The records are due for the line all the same, and the
  // station's name, which may be in that file, is not taken to be the host's.
  qunsetenv(kSharedVariable);
  qunsetenv(kStationVariable);
  const QByteArray savedHome = qgetenv("XDG_CONFIG_HOME"), savedDirs = qgetenv("XDG_CONFIG_DIRS");
  struct Meant {
    const char* name;
    std::function<void()> arrange;
    const char* problem;
  };
  std::vector<Meant> meant = {
      {"an unreadable configuration file", [&] { qputenv(kConfigVariable, dir.path().toLocal8Bit()); }, "cannot be read"},
  };
#ifndef _WIN32
  meant.insert(meant.end(), {
      {"a link to nothing",
       [&] {
         ASSERT_TRUE(QFile::link(dir.filePath("gone.conf"), dir.filePath("link.conf")));
         qputenv(kConfigVariable, dir.filePath("link.conf").toLocal8Bit());
       },
       "cannot be read: it is a link to"},
      {"a folder in the user's configuration folder",
       [&] {
         qunsetenv(kConfigVariable);
         ASSERT_TRUE(QDir().mkpath(dir.filePath("home/orva-usb/record.conf")));
         qputenv("XDG_CONFIG_HOME", dir.filePath("home").toLocal8Bit());
         qputenv("XDG_CONFIG_DIRS", dir.filePath("none").toLocal8Bit());
       },
       "cannot be read: it is a folder"},
  });
#endif
  for (const Meant& m : meant) {
    SCOPED_TRACE(m.name);
    m.arrange();
    s = settingsOf({}).value();
    EXPECT_TRUE(s.sharingMeant);
    EXPECT_TRUE(s.shared.isEmpty());
    EXPECT_TRUE(s.sharedProblem.contains(m.problem)) << s.sharedProblem.toStdString();
    EXPECT_EQ(s.station, "") << "not the host's name";
    EXPECT_TRUE(s.stationProblem.contains(m.problem)) << s.stationProblem.toStdString();
    EXPECT_EQ(s.problems.size(), 1);
    qunsetenv(kSharedVariable);
  }
  for (const auto& [variable, saved] : {std::pair{"XDG_CONFIG_HOME", savedHome}, std::pair{"XDG_CONFIG_DIRS", savedDirs}})
    if (saved.isNull()) qunsetenv(variable);
    else qputenv(variable, saved);
  for (const char* v : {kConfigVariable, kStationVariable, kSharedVariable}) qunsetenv(v);
  qputenv(kLocalVariable, savedLocal);
}

// The record of an operation: stamped, kept, and a database it cannot use
// said once, whatever the number of operations.
TEST(Recorder, StampsKeepsAndWarnsOnce) {
  QTemporaryDir dir;
  Settings s;
  s.localPath = dir.filePath("record.sqlite");
  s.station = "bench-7";
  s.operatorName = "ana";
  {
    Recorder recorder(s);
    Entry e;
    e.operation = "info";
    e.result = "ok";
    e.serial = "SN9";
    const Recorder::Outcome o = recorder.record(e);
    EXPECT_TRUE(o.warning.isEmpty() && o.required) << o.warning.toStdString();
    const auto found = LocalStore::open(s.localPath, LocalStore::Access::Read).value()->find({});
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].station, "bench-7");
    EXPECT_EQ((*found)[0].sendState, "local");
    EXPECT_EQ((*found)[0].uuid.size(), 36);
    EXPECT_TRUE((*found)[0].at.endsWith('Z'));
  }
  QFile corrupt(dir.filePath("corrupt.sqlite"));
  ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
  corrupt.write(QByteArray(4096, '\x7f'));
  corrupt.close();
  for (const bool required : {false, true}) {
    s.localPath = dir.filePath("corrupt.sqlite");
    s.required = required;
    Recorder recorder(s);
    const Recorder::Outcome first = recorder.record(Entry{});
    const Recorder::Outcome second = recorder.record(Entry{});
    // Not lost: kept in the queue beside the file, for a run that can
    // write it once the file is mended.
    EXPECT_TRUE(first.warning.contains("record cannot be written now (the record '")) << first.warning.toStdString();
    EXPECT_TRUE(first.warning.contains("file is not a database")) << first.warning.toStdString();
    EXPECT_TRUE(first.warning.contains("corrupt.sqlite.queue")) << first.warning.toStdString();
    EXPECT_TRUE(second.warning.isEmpty()) << "said once";
    // A station that requires its record in place fails while it waits.
    EXPECT_EQ(first.required.ok(), !required);
    EXPECT_EQ(second.required.ok(), !required);
  }
  QFile queue(LocalStore::queuePath(dir.filePath("corrupt.sqlite")));
  ASSERT_TRUE(queue.open(QIODevice::ReadOnly));
  EXPECT_EQ(queue.readAll().count('\n'), 4);
  queue.close();
  // Mended (here: replaced by a good file), the next run takes them in.
  ASSERT_TRUE(QFile::remove(dir.filePath("corrupt.sqlite")));
  auto store = opened(dir.filePath("corrupt.sqlite"));
  EXPECT_EQ(store->find({})->size(), 4u);
  EXPECT_FALSE(queue.exists());
}

// Another program holds the write lock: the record does not wait for it
// longer than a moment, waits in the queue, and the run after takes it in.
// A run that has the database open already (a window) waits once, says so
// once, and does not wait again; a run that only adds its records does not
// touch the database at all.
TEST(Recorder, ABusyFileHoldsNothingUp) {
  for (const bool openBefore : {true, false}) {
    SCOPED_TRACE(openBefore ? "the database open before" : "records only");
    QTemporaryDir dir;
    Settings s;
    s.localPath = dir.filePath("record.sqlite");
    Recorder recorder(s);
    // The first record of a station makes its database, and keeps it open.
    if (openBefore) ASSERT_TRUE(recorder.record(entry("first", "SN1", {})).warning.isEmpty());
    else ASSERT_TRUE(opened(s.localPath));
    const std::size_t before = openBefore ? 1 : 0;
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(s.localPath.toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer clock;
    clock.start();
    std::vector<Recorder::Outcome> outcomes;
    for (int i = 0; i < 8; ++i) outcomes.push_back(recorder.record(entry(QStringLiteral("b%1").arg(i), "SN1", {})));
    EXPECT_LT(clock.elapsed(), 8000) << "eight records, not eight busy timeouts";
    QStringList warnings;
    for (const Recorder::Outcome& o : outcomes)
      if (!o.warning.isEmpty()) warnings << o.warning;
    if (openBefore) {
      ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
      EXPECT_TRUE(warnings[0].contains("waits in")) << warnings[0].toStdString();
    } else {
      EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }
    // Found by a reader before they go in, and taken in by the next writer.
    const auto read = LocalStore::open(s.localPath, LocalStore::Access::Read);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ((*read)->find({})->size(), before + 8);
    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    EXPECT_EQ(opened(s.localPath)->find({})->size(), before + 8);
    EXPECT_FALSE(QFile::exists(LocalStore::queuePath(s.localPath)));
  }
}

// A transfer's record is kept as pending before its first report; the
// record of a run that ended before the operation did becomes
// "interrupted" at the next run, and only then goes to the line.
TEST(Recorder, APendingRecordOfARunThatDied) {
  QTemporaryDir dir;
  Settings s;
  s.localPath = dir.filePath("record.sqlite");
  s.sharingMeant = true;
  s.sharedProblem = "none set in this test";
  QString finished, killed;
  {
    Recorder recorder(s);
    Entry e = entry({}, "SN1", {});
    ASSERT_TRUE(recorder.begin(e).required);
    finished = e.uuid;
    Entry done = entry(finished, "SN1", {}, "updated");
    (void)recorder.record(done);
    Entry other = entry({}, "SN2", {});
    (void)recorder.begin(other);
    killed = other.uuid;
  }
  // This process is alive: its pending record stays pending.
  EXPECT_EQ(opened(s.localPath)->backlog()->unsent, 1) << "a pending record is not sent";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(s.localPath.toUtf8().constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET process = 'another-boot/999999/1' WHERE result = 'pending'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto store = opened(s.localPath);
  std::map<QString, Entry> byUuid;
  const std::vector<Entry> all = store->find({}).value();
  for (const Entry& e : all) byUuid[e.uuid] = e;
  ASSERT_EQ(byUuid.size(), 2u);
  EXPECT_EQ(byUuid[finished].result, "updated");
  EXPECT_EQ(byUuid[killed].result, "interrupted");
  EXPECT_TRUE(byUuid[killed].error.contains("the run ended before the operation did")) << byUuid[killed].error.toStdString();
  EXPECT_EQ(store->backlog()->unsent, 2);
}

#ifndef _WIN32
// A run whose transfer's end could not go into the database (the disk full
// under it) left its end in the queue. A later run that cannot take the
// queue in at once (another run holds it) must not guess the pending record
// interrupted: the horn was updated, and the queue says so.
TEST(LocalStore, APendingRecordWhoseEndWaitsInTheQueueIsNotGuessedInterrupted) {
  QTemporaryDir dir;
  const QString path = dir.filePath("record.sqlite");
  {
    auto store = opened(path);
    ASSERT_TRUE(store->add(entry("p", "SN2", "2026-03-03T08:00:00.000Z", "pending"), LocalStore::Sending::Unsent).ok());
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET process = 'another-boot/999999/1' WHERE result = 'pending'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(LocalStore::enqueue(path, entry("p", "SN2", "2026-03-03T08:00:01.000Z", "updated"),
                                  LocalStore::Sending::Unsent).ok());
  const auto resultOfP = [&](LocalStore& store) {
    const std::vector<Entry> all = store.find({}).value();
    for (const Entry& e : all)
      if (e.uuid == "p") return e.result;
    return QString();
  };
  {
    // Another run takes the queue in meanwhile.
    const int held = ::open(QFile::encodeName(LocalStore::queuePath(path) + ".lock").constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto store = opened(path);
    EXPECT_TRUE(QFile::exists(LocalStore::queuePath(path))) << "the queue waits for its lock";
    EXPECT_EQ(resultOfP(*store), "updated");
    ::close(held);
  }
  auto store = opened(path);
  EXPECT_FALSE(QFile::exists(LocalStore::queuePath(path)));
  EXPECT_EQ(resultOfP(*store), "updated");
}
#endif

// Records that wait in the queue file are part of the record before any
// writer takes them in: a reader shows each once, in its place, as the
// next writer will keep it.
TEST(LocalStore, ReadingMergesTheQueue) {
  QTemporaryDir dir;
  const QString path = dir.filePath("record.sqlite");
  {
    auto store = opened(path);
    ASSERT_TRUE(store->add(entry("a", "SN1", "2026-03-01T08:00:00.000Z"), LocalStore::Sending::Unsent).ok());
    ASSERT_TRUE(store->add(entry("p", "SN2", "2026-03-03T08:00:00.000Z", "pending"), LocalStore::Sending::Unsent).ok());
  }
  const auto queue = [&](const Entry& e) { ASSERT_TRUE(LocalStore::enqueue(path, e, LocalStore::Sending::Unsent).ok()); };
  queue(entry("b", "SN1", "2026-03-02T08:00:00.000Z"));
  queue(entry("p", "SN2", "2026-03-03T08:00:00.000Z", "updated"));  // completes the database's pending one
  queue(entry("a", "SN1", "2026-03-01T08:00:00.000Z", "failed"));   // already in the database: a copy
  queue(entry("d", "SN3", "2026-03-04T08:00:00.000Z", "pending"));
  // The run that wrote d's pending line is gone; a power cut cut the last line.
  QFile file(LocalStore::queuePath(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(file.readAll());
  file.close();
  text.replace(QRegularExpression(R"("process":"[^"]+")"), R"("process":"another-boot/999999/1")");
  text += R"({"uuid":"half","at":"2026-03-05)";
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.toUtf8());
  file.close();

  struct Case {
    const char* name;
    Filter filter;
    QStringList expected;  // uuid:result, newest first
  };
  const auto filter = [](auto set) {
    Filter f;
    set(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"all", {}, {"d:interrupted", "p:updated", "b:ok", "a:ok"}},
      {"a limit across both", filter([](Filter& f) { f.limit = 3; }), {"d:interrupted", "p:updated", "b:ok"}},
      {"a serial", filter([](Filter& f) { f.serial = "SN1"; }), {"b:ok", "a:ok"}},
      {"as the next writer completes it", filter([](Filter& f) { f.result = "interrupted"; }), {"d:interrupted"}},
      {"no longer pending", filter([](Filter& f) { f.result = "pending"; }), {}},
      {"a time", filter([](Filter& f) { f.until = timeOf("2026-03-02", true); }), {"b:ok", "a:ok"}},
  };
  const auto shown = [](const std::vector<Entry>& entries) {
    QStringList list;
    for (const Entry& e : entries) list << e.uuid + ':' + e.result;
    return list;
  };
  for (const bool takenIn : {false, true}) {
    // Read as it waits, then after a writer took it in: the same.
    auto store = takenIn ? opened(path) : LocalStore::open(path, LocalStore::Access::Read).value();
    ASSERT_TRUE(store);
    EXPECT_EQ(QFile::exists(LocalStore::queuePath(path)), !takenIn);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (takenIn ? ", taken in" : ", waiting"));
      const auto found = store->find(c.filter);
      ASSERT_TRUE(found.ok()) << found.message().toStdString();
      EXPECT_EQ(shown(*found), c.expected);
    }
    const auto backlog = store->backlog();
    ASSERT_TRUE(backlog.ok());
    EXPECT_EQ(backlog->unsent, 4);
    EXPECT_EQ(backlog->oldest, "2026-03-01T08:00:00.000Z");
  }
}

// A view in any column's order, read page by page, holds what find() holds,
// in that order (ties newest first); the queue's records among the
// database's, also while they wait.
TEST(LocalStore, OrderedPagesHoldWhatFindHolds) {
  QTemporaryDir dir;
  const QString path = dir.filePath("record.sqlite");
  {
    auto store = opened(path);
    int n = 0;
    for (const char* serial : {"SN3", "SN1", "SN2", "SN1", "SN10"}) {
      Entry e = entry(QStringLiteral("db-%1").arg(n), serial, QStringLiteral("2026-03-0%1T08:00:00.000Z").arg(1 + n % 4));
      e.durationMs = (n * 7) % 5 * 1000;
      e.station = n % 2 ? "bench-2" : "bench-1";
      ASSERT_TRUE(store->add(e, LocalStore::Sending::Unsent).ok());
      ++n;
    }
    ASSERT_TRUE(store->add(entry("p", "SN2", "2026-03-03T09:00:00.000Z", "pending"), LocalStore::Sending::Unsent).ok());
  }
  Entry waiting = entry("q", "SN15", "2026-03-02T12:00:00.000Z", "failed");
  waiting.durationMs = 2500;
  ASSERT_TRUE(LocalStore::enqueue(path, waiting, LocalStore::Sending::Unsent).ok());
  ASSERT_TRUE(LocalStore::enqueue(path, entry("p", "SN2", "2026-03-03T09:00:00.000Z", "updated"), LocalStore::Sending::Unsent).ok());

  const auto keyed = [](const QString& column, std::vector<Entry> all, bool descending) {
    const Column& c = *std::find_if(columns().begin(), columns().end(), [&](const Column& k) { return column == k.name; });
    std::stable_sort(all.begin(), all.end(), [&](const Entry& a, const Entry& b) {
      const QString x = c.get(a), y = c.get(b);
      const int cmp = c.integer ? (x.toLongLong() < y.toLongLong() ? -1 : x.toLongLong() > y.toLongLong())
                                : (x.toUtf8() < y.toUtf8() ? -1 : x.toUtf8() > y.toUtf8());
      if (cmp != 0) return descending ? cmp > 0 : cmp < 0;
      return a.at > b.at;
    });
    QStringList list;
    for (const Entry& e : all) list << e.uuid + ':' + e.result;
    return list;
  };
  for (const bool takenIn : {false, true}) {
    auto store = takenIn ? opened(path) : LocalStore::open(path, LocalStore::Access::Read).value();
    ASSERT_TRUE(store);
    for (const char* column : {"at", "serial", "duration_ms", "station", "result"})
      for (const bool descending : {true, false})
        for (const Filter& filter : {Filter{}, Filter{"SN1", {}, {}, {}, {}, {}, 0, false}}) {
          SCOPED_TRACE(std::string(column) + (descending ? " descending" : " ascending") + (takenIn ? ", taken in" : ", waiting") +
                       (filter.serial.isEmpty() ? "" : ", SN1"));
          const auto found = store->find(filter);
          ASSERT_TRUE(found.ok());
          const auto ordered = store->order(filter, column, descending);
          ASSERT_TRUE(ordered.ok()) << ordered.message().toStdString();
          ASSERT_EQ(ordered->places.size(), found->size());
          QStringList paged;
          for (std::size_t first = 0; first < ordered->places.size(); first += 2) {
            const auto page = store->page(*ordered, first, 2);
            ASSERT_TRUE(page.ok()) << page.message().toStdString();
            for (const Entry& e : *page) paged << e.uuid + ':' + e.result;
          }
          EXPECT_EQ(paged.join(' ').toStdString(), keyed(column, *found, descending).join(' ').toStdString());
          // The first places alone (what a view paints at once) are the
          // whole ordering's first ones, the queued records among them.
          for (const std::size_t first : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
            const auto begun = store->order(filter, column, descending, first);
            ASSERT_TRUE(begun.ok()) << begun.message().toStdString();
            const std::size_t n = std::min(first, ordered->places.size());
            const auto page = store->page(*begun, 0, first);
            ASSERT_TRUE(page.ok());
            QStringList shown;
            for (const Entry& e : *page) shown << e.uuid + ':' + e.result;
            EXPECT_EQ(shown, paged.mid(0, static_cast<qsizetype>(n))) << "first " << first;
          }
        }
  }
  {
    // An ordering no one waits for any more ends, as a cancel.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                           "INSERT INTO records (uuid, at, station, operator, tool_version, serial, path, vendor_id, "
                           "product_id, device_type, firmware_before, firmware_after, settings_before, settings_after, "
                           "operation, result, error, duration_ms) SELECT 'many-' || i, '2026-04-01T00:00:00.000Z', "
                           "'', '', '', 'SN' || i, '', 0, 0, '', '', '', '', '', 'info', 'ok', '', 0 FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto store = opened(path);
    int asked = 0;
    const auto stopped = store->order({}, "serial", true, 0, [&] { return ++asked > 1; });
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().fault(), Fault::Cancelled);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(store->order({}, "serial", true, 0, [] { return false; })->places.size(), 10007u);
  }
  // Only the record's own columns can order it.
  auto store = opened(path);
  for (const char* bad : {"nope", "at; DROP TABLE records", "at DESC, (SELECT 1)"}) {
    const auto refused = store->order({}, bad, true);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().fault(), Fault::Input);
  }
  EXPECT_TRUE(store->find(Filter{}).ok());
}

// Reading changes nothing: a missing file is an empty record and is not
// made; an existing one is not written (its schema stays as it was).
TEST(LocalStore, ReadingChangesNothing) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("none/record.sqlite");
  auto empty = LocalStore::open(missing, LocalStore::Access::Read);
  ASSERT_TRUE(empty.ok()) << empty.message().toStdString();
  EXPECT_TRUE((*empty)->find({})->empty());
  EXPECT_FALSE(QFile::exists(missing));
  EXPECT_FALSE(QDir(dir.filePath("none")).exists());

  // A file of the second version, read by this one: the newer columns read
  // as empty, and the file is not migrated.
  const QString old = dir.filePath("old.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(old.toUtf8().constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE records (id INTEGER PRIMARY KEY, uuid TEXT, at TEXT, station TEXT, operator TEXT,"
                         " tool_version TEXT, serial TEXT, path TEXT, vendor_id INTEGER, product_id INTEGER,"
                         " device_type TEXT, firmware_before TEXT, firmware_after TEXT, settings_before TEXT,"
                         " settings_after TEXT, operation TEXT, result TEXT, error TEXT, duration_ms INTEGER,"
                         " sent INTEGER, file_name TEXT, file_size INTEGER, file_sha256 TEXT);"
                         "INSERT INTO records VALUES (1, 'u', '2026-01-01T00:00:00.000Z', 's', 'o', 'v', 'SN', 'p', 1,"
                         " 2, 'A1', '', '', '', '', 'info', 'ok', '', 5, 1, 'fw.bin', 3, 'abc');"
                         "PRAGMA user_version = 2;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto read = LocalStore::open(old, LocalStore::Access::Read);
  ASSERT_TRUE(read.ok()) << read.message().toStdString();
  const auto found = (*read)->find({});
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].fileName, "fw.bin");
  EXPECT_EQ((*found)[0].loaderName, "");
  EXPECT_EQ((*found)[0].sendState, "sent");
  read = Error("closed");
  EXPECT_EQ(userVersion(old), 2);
}

}  // namespace
}  // namespace orva::record
