// The local record: its schema made and migrated, several writers at once,
// the filters of 'history', the files it cannot use, and where its
// settings come from.
#include "record/local_store.h"
#include "record/recorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#ifndef _WIN32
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
  EXPECT_EQ(store->unsentCount().value(), 1) << "unsent before, unsent after";
  ASSERT_TRUE(store->add(entry("new-1", "SN1", "2026-02-01T00:00:00.000Z"), false).ok());
  const auto both = store->find(bySerial);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].fileSha256, QString(64, 'a'));
  store.reset();
  // Opened again, nothing is migrated twice.
  ASSERT_TRUE(opened(path));
}

TEST(LocalStore, ADatabaseOfANewerVersionIsLeftAlone) {
  QTemporaryDir dir;
  const QString path = dir.filePath("record.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE future (x); PRAGMA user_version = 9;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const auto store = LocalStore::open(path);
  ASSERT_FALSE(store.ok());
  EXPECT_TRUE(store.message().contains("of a newer version (9) than this tool knows (2)")) << store.message().toStdString();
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

// Writers in several threads, each with its own connection as separate
// programs have, some marking entries sent meanwhile: every entry is there
// once.
TEST(LocalStore, SeveralWritersAtOnce) {
  QTemporaryDir dir;
  const QString path = dir.filePath("record.sqlite");
  constexpr int kWriters = 6, kEach = 40;
  std::vector<std::thread> writers;
  std::mutex mutex;
  QStringList failures;
  const auto failed = [&](const QString& why) {
    const std::lock_guard lock(mutex);
    failures << why;
  };
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      Result<std::unique_ptr<LocalStore>> store = LocalStore::open(path);
      if (!store) return failed(store.message());
      for (int i = 0; i < kEach; ++i) {
        const QString uuid = QStringLiteral("w%1-%2").arg(w).arg(i);
        if (const Status added = (*store)->add(entry(uuid, QStringLiteral("SN%1").arg(i % 7), record::now()), true); !added)
          failed(added.message());
        if (i % 5 == 4)
          if (const Status marked = (*store)->markSent({uuid}); !marked) failed(marked.message());
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
  auto store = opened(path);
  const auto all = store->find({});
  ASSERT_TRUE(all.ok());
  std::set<QString> uuids;
  for (const Entry& e : *all) uuids.insert(e.uuid);
  EXPECT_EQ(all->size(), std::size_t{kWriters * kEach});
  EXPECT_EQ(uuids.size(), std::size_t{kWriters * kEach});
  EXPECT_EQ(store->unsentCount().value(), kWriters * (kEach - kEach / 5));
  // An entry added twice (sent again after an interruption) is there once.
  ASSERT_TRUE(store->add(entry("w0-0", "SN0", record::now()), true).ok());
  EXPECT_EQ(store->find({})->size(), std::size_t{kWriters * kEach});
}

TEST(LocalStore, Filters) {
  QTemporaryDir dir;
  auto store = opened(dir.filePath("record.sqlite"));
  ASSERT_TRUE(store);
  const std::vector<Entry> entries = {entry("a", "SN1", "2026-03-01T08:00:00.000Z"),
                                      entry("b", "SN2", "2026-03-02T08:00:00.000Z", "failed"),
                                      entry("c", "SN1", "2026-03-03T08:00:00.000Z", "unchanged")};
  for (const Entry& e : entries) ASSERT_TRUE(store->add(e, false).ok());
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
    }
  }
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
  {
    Recorder recorder(s);
    Entry e;
    e.operation = "info";
    e.result = "ok";
    e.serial = "SN9";
    const Recorder::Outcome o = recorder.record(e);
    EXPECT_TRUE(o.warning.isEmpty() && o.failure.isEmpty()) << o.warning.toStdString();
    const auto found = recorder.history({}, false);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].station, "bench-7");
    EXPECT_EQ((*found)[0].operatorName, operatorName());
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
    EXPECT_TRUE(first.warning.contains("could not be kept")) << first.warning.toStdString();
    EXPECT_TRUE(first.warning.contains("corrupt.sqlite")) << first.warning.toStdString();
    EXPECT_TRUE(second.warning.isEmpty()) << "said once";
    EXPECT_EQ(first.failure.isEmpty(), !required);
    EXPECT_EQ(second.failure.isEmpty(), !required) << "a required record fails every operation it misses";
  }
}

}  // namespace
}  // namespace orva::record
