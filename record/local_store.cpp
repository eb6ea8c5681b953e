#include "record/local_store.h"

#include <QDir>
#include <QFileInfo>

#include <QLibrary>
#include <QThread>

#include <sqlite3.h>

#include <type_traits>

namespace orva::record {

namespace {

// SQLite's functions. Where the build links it statically (Windows) they
// are its own; elsewhere libsqlite3 is loaded when the record is first
// opened, so a run that records nothing (a window before its first
// operation, --record off) does not carry it.
struct Sqlite {
  decltype(&::sqlite3_bind_int64) bind_int64 = nullptr;
  decltype(&::sqlite3_bind_text) bind_text = nullptr;
  decltype(&::sqlite3_busy_timeout) busy_timeout = nullptr;
  decltype(&::sqlite3_close) close = nullptr;
  decltype(&::sqlite3_column_bytes) column_bytes = nullptr;
  decltype(&::sqlite3_column_int64) column_int64 = nullptr;
  decltype(&::sqlite3_column_text) column_text = nullptr;
  decltype(&::sqlite3_db_readonly) db_readonly = nullptr;
  decltype(&::sqlite3_errmsg) errmsg = nullptr;
  decltype(&::sqlite3_errstr) errstr = nullptr;
  decltype(&::sqlite3_exec) exec = nullptr;
  decltype(&::sqlite3_finalize) finalize = nullptr;
  decltype(&::sqlite3_free) free = nullptr;
  decltype(&::sqlite3_open_v2) open_v2 = nullptr;
  decltype(&::sqlite3_prepare_v2) prepare_v2 = nullptr;
  decltype(&::sqlite3_reset) reset = nullptr;
  decltype(&::sqlite3_step) step = nullptr;
  QString error;  // why it could not be loaded; empty when it was
};

const Sqlite& sqlite() {
  static const Sqlite loaded = [] {
    Sqlite q;
#ifdef ORVA_SQLITE_STATIC
    q.bind_int64 = &::sqlite3_bind_int64;
    q.bind_text = &::sqlite3_bind_text;
    q.busy_timeout = &::sqlite3_busy_timeout;
    q.close = &::sqlite3_close;
    q.column_bytes = &::sqlite3_column_bytes;
    q.column_int64 = &::sqlite3_column_int64;
    q.column_text = &::sqlite3_column_text;
    q.db_readonly = &::sqlite3_db_readonly;
    q.errmsg = &::sqlite3_errmsg;
    q.errstr = &::sqlite3_errstr;
    q.exec = &::sqlite3_exec;
    q.finalize = &::sqlite3_finalize;
    q.free = &::sqlite3_free;
    q.open_v2 = &::sqlite3_open_v2;
    q.prepare_v2 = &::sqlite3_prepare_v2;
    q.reset = &::sqlite3_reset;
    q.step = &::sqlite3_step;
#else
    static QLibrary library(QStringLiteral("sqlite3"), 0);  // libsqlite3.so.0; never unloaded
    if (!library.load()) {
      q.error = QStringLiteral("the SQLite library cannot be loaded (%1)").arg(library.errorString());
      return q;
    }
    bool all = true;
    const auto resolve = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
      all = all && function;
    };
    resolve(q.bind_int64, "sqlite3_bind_int64");
    resolve(q.bind_text, "sqlite3_bind_text");
    resolve(q.busy_timeout, "sqlite3_busy_timeout");
    resolve(q.close, "sqlite3_close");
    resolve(q.column_bytes, "sqlite3_column_bytes");
    resolve(q.column_int64, "sqlite3_column_int64");
    resolve(q.column_text, "sqlite3_column_text");
    resolve(q.db_readonly, "sqlite3_db_readonly");
    resolve(q.errmsg, "sqlite3_errmsg");
    resolve(q.errstr, "sqlite3_errstr");
    resolve(q.exec, "sqlite3_exec");
    resolve(q.finalize, "sqlite3_finalize");
    resolve(q.free, "sqlite3_free");
    resolve(q.open_v2, "sqlite3_open_v2");
    resolve(q.prepare_v2, "sqlite3_prepare_v2");
    resolve(q.reset, "sqlite3_reset");
    resolve(q.step, "sqlite3_step");
    if (!all) q.error = QStringLiteral("the SQLite library '%1' lacks a function this tool uses").arg(library.fileName());
#endif
    return q;
  }();
  return loaded;
}

// How long a writer waits for another one before it gives up.
constexpr int kBusyTimeoutMs = 10000;

// The schema, one step per version: a database of version n runs the steps
// after n. Version 1 kept no firmware file and had no index.
const char* const kMigrations[] = {
    // 1
    "CREATE TABLE records ("
    " id INTEGER PRIMARY KEY,"
    " uuid TEXT NOT NULL UNIQUE,"
    " at TEXT NOT NULL,"
    " station TEXT NOT NULL, operator TEXT NOT NULL, tool_version TEXT NOT NULL,"
    " serial TEXT NOT NULL, path TEXT NOT NULL, vendor_id INTEGER NOT NULL, product_id INTEGER NOT NULL,"
    " device_type TEXT NOT NULL,"
    " firmware_before TEXT NOT NULL, firmware_after TEXT NOT NULL,"
    " settings_before TEXT NOT NULL, settings_after TEXT NOT NULL,"
    " operation TEXT NOT NULL, result TEXT NOT NULL, error TEXT NOT NULL, duration_ms INTEGER NOT NULL,"
    " sent INTEGER NOT NULL DEFAULT 0);",
    // 2
    "ALTER TABLE records ADD COLUMN file_name TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN file_size INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE records ADD COLUMN file_sha256 TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX records_serial ON records(serial, at);"
    "CREATE INDEX records_at ON records(at);"
    "CREATE INDEX records_unsent ON records(id) WHERE sent = 0;",
};
static_assert(std::size(kMigrations) == LocalStore::kSchemaVersion);

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const QString& sql) {
    const QByteArray text = sql.toUtf8();
    status_ = sqlite().prepare_v2(db, text.constData(), static_cast<int>(text.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite().finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return status_ == SQLITE_OK; }
  void bind(int index, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    sqlite().bind_text(stmt_, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, qint64 value) { sqlite().bind_int64(stmt_, index, value); }
  int step() { return sqlite().step(stmt_); }
  void reset() { sqlite().reset(stmt_); }
  QString text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite().column_text(stmt_, column));
    return bytes ? QString::fromUtf8(bytes, sqlite().column_bytes(stmt_, column)) : QString();
  }
  qint64 integer(int column) const { return sqlite().column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int status_;
};

QString columnList() {
  QStringList names;
  for (const Column& c : columns()) names << QString::fromLatin1(c.name);
  return names.join(QStringLiteral(", "));
}

std::vector<Entry> entriesOf(Statement& s, int& status) {
  std::vector<Entry> list;
  while ((status = s.step()) == SQLITE_ROW) {
    Entry e;
    int i = 0;
    for (const Column& c : columns()) c.set(e, s.text(i++));
    list.push_back(std::move(e));
  }
  return list;
}

}  // namespace

Result<std::unique_ptr<LocalStore>> LocalStore::open(const QString& path) {
  const QString where = QStringLiteral("the record '%1' cannot be opened: ").arg(QDir::toNativeSeparators(path));
  if (!sqlite().error.isEmpty()) return Error(where + sqlite().error, Fault::Output);
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath()))
    return Error(where + QStringLiteral("cannot make the folder '%1'").arg(QDir::toNativeSeparators(info.absolutePath())),
                 Fault::Output);
  sqlite3* db = nullptr;
  const int opened = sqlite().open_v2(path.toUtf8().constData(), &db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    const QString why = db ? QString::fromUtf8(sqlite().errmsg(db)) : QString::fromUtf8(sqlite().errstr(opened));
    sqlite().close(db);
    return Error(where + why, Fault::Output);
  }
  sqlite().busy_timeout(db, kBusyTimeoutMs);
  std::unique_ptr<LocalStore> store(new LocalStore(db, path));
  // A file opened read-only by the platform cannot take the record: said
  // now, not at the first write.
  if (sqlite().db_readonly(db, "main") == 1) return Error(where + QStringLiteral("it is read-only"), Fault::Output);
  // WAL lets readers and writers go on at once. Another program switching
  // the new file at this very moment may hold it briefly; without WAL the
  // record is as safe, only writers wait longer.
  // The switch does not wait for the busy timeout: tried for a while here.
  for (int attempt = 0; attempt < 25 && !store->exec("PRAGMA journal_mode=WAL;"); ++attempt) QThread::msleep(20);
  if (const Status sync = store->exec("PRAGMA synchronous=FULL;"); !sync) return sync.error().within(where);
  if (const Status migrated = store->migrate(); !migrated) return migrated.error().within(where);
  return store;
}

LocalStore::LocalStore(sqlite3* db, QString path) : db_(db), path_(std::move(path)) {}

LocalStore::~LocalStore() { sqlite().close(db_); }

Error LocalStore::failure(const QString& what) const {
  return Error(what + QString::fromUtf8(sqlite().errmsg(db_)), Fault::Output);
}

Status LocalStore::exec(const char* sql) const {
  char* message = nullptr;
  if (sqlite().exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  const QString why = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite().errmsg(db_));
  sqlite().free(message);
  return Error(why, Fault::Output);
}

Status LocalStore::commit() {
  const Status committed = exec("COMMIT;");
  // A transaction that could not end is not left open for the next write.
  if (!committed) (void)exec("ROLLBACK;");
  return committed.ok() ? committed : committed.error().within(QStringLiteral("cannot write the record: "));
}

Status LocalStore::migrate() {
  // One writer migrates; the others wait for it, then find nothing to do.
  if (const Status begun = exec("BEGIN IMMEDIATE;"); !begun) return begun;
  int version = 0;
  {
    Statement s(db_, QStringLiteral("PRAGMA user_version;"));
    if (s.ok() && s.step() == SQLITE_ROW) version = static_cast<int>(s.integer(0));
  }
  if (version > kSchemaVersion) {
    (void)exec("ROLLBACK;");
    return Error(QStringLiteral("it is of a newer version (%1) than this tool knows (%2)").arg(version).arg(kSchemaVersion),
                 Fault::Output);
  }
  for (int v = version; v < kSchemaVersion; ++v) {
    if (const Status step = exec(kMigrations[v]); !step) {
      (void)exec("ROLLBACK;");
      return step;
    }
  }
  const QByteArray setVersion = QStringLiteral("PRAGMA user_version = %1;").arg(kSchemaVersion).toLatin1();
  if (const Status set = exec(setVersion.constData()); !set) {
    (void)exec("ROLLBACK;");
    return set;
  }
  return commit();
}

Status LocalStore::add(const Entry& entry, bool unsent) {
  QStringList marks;
  for (std::size_t i = 0; i < columns().size(); ++i) marks << QStringLiteral("?");
  Statement s(db_, QStringLiteral("INSERT OR IGNORE INTO records (%1, sent) VALUES (%2, ?)")
                       .arg(columnList(), marks.join(QStringLiteral(", "))));
  if (!s.ok()) return failure(QStringLiteral("cannot write the record: "));
  int i = 1;
  for (const Column& c : columns()) {
    if (c.integer) s.bind(i++, c.get(entry).toLongLong());
    else s.bind(i++, c.get(entry));
  }
  s.bind(i, qint64(unsent ? 0 : 1));
  // The write lock first (waiting for other writers as long as the busy
  // timeout allows): a statement that read before it wrote could find its
  // snapshot stale and fail at once.
  if (const Status begun = exec("BEGIN IMMEDIATE;"); !begun) return begun.error().within(QStringLiteral("cannot write the record: "));
  if (s.step() != SQLITE_DONE) {
    const Error e = failure(QStringLiteral("cannot write the record: "));
    (void)exec("ROLLBACK;");
    return e;
  }
  return commit();
}

Result<std::vector<Entry>> LocalStore::unsent(int limit) const {
  Statement s(db_, QStringLiteral("SELECT %1 FROM records WHERE sent = 0 ORDER BY id LIMIT ?").arg(columnList()));
  if (!s.ok()) return failure(QStringLiteral("cannot read the record: "));
  s.bind(1, qint64(limit));
  int status = 0;
  std::vector<Entry> list = entriesOf(s, status);
  if (status != SQLITE_DONE) return failure(QStringLiteral("cannot read the record: "));
  return list;
}

Result<int> LocalStore::unsentCount() const {
  Statement s(db_, QStringLiteral("SELECT count(*) FROM records WHERE sent = 0"));
  if (!s.ok() || s.step() != SQLITE_ROW) return failure(QStringLiteral("cannot read the record: "));
  return static_cast<int>(s.integer(0));
}

Status LocalStore::markSent(const std::vector<QString>& uuids) {
  if (const Status begun = exec("BEGIN IMMEDIATE;"); !begun) return begun.error().within(QStringLiteral("cannot write the record: "));
  Statement s(db_, QStringLiteral("UPDATE records SET sent = 1 WHERE uuid = ?"));
  bool ok = s.ok();
  for (const QString& uuid : uuids) {
    if (!ok) break;
    s.bind(1, uuid);
    ok = s.step() == SQLITE_DONE;
    s.reset();
  }
  if (!ok) {
    const Error e = failure(QStringLiteral("cannot write the record: "));
    (void)exec("ROLLBACK;");
    return e;
  }
  return commit();
}

Result<std::vector<Entry>> LocalStore::find(const Filter& f) const {
  QStringList where;
  QStringList values;
  const auto add = [&](const QString& value, const char* condition) {
    if (value.isEmpty()) return;
    where << QString::fromLatin1(condition);
    values << value;
  };
  add(f.serial, "serial = ?");
  add(f.station, "station = ?");
  add(f.result, "result = ?");
  add(f.operation, "operation = ?");
  add(f.since, "at >= ?");
  add(f.until, "at <= ?");
  QString sql = QStringLiteral("SELECT %1 FROM records").arg(columnList());
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
  sql += QStringLiteral(" ORDER BY at DESC, id DESC");
  if (f.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(f.limit);
  Statement s(db_, sql);
  if (!s.ok()) return failure(QStringLiteral("cannot read the record: "));
  for (int i = 0; i < values.size(); ++i) s.bind(i + 1, values[i]);
  int status = 0;
  std::vector<Entry> list = entriesOf(s, status);
  if (status != SQLITE_DONE) return failure(QStringLiteral("cannot read the record: "));
  return list;
}

}  // namespace orva::record
