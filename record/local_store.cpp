#include "record/local_store.h"

#include "base/library_loader.h"

#include "base/files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QThread>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVA_SANITIZED 1
#endif
#endif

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
  decltype(&::sqlite3_changes) changes = nullptr;
  decltype(&::sqlite3_close) close = nullptr;
  decltype(&::sqlite3_config) config = nullptr;
  decltype(&::sqlite3_column_bytes) column_bytes = nullptr;
  decltype(&::sqlite3_column_int64) column_int64 = nullptr;
  decltype(&::sqlite3_column_text) column_text = nullptr;
  decltype(&::sqlite3_db_readonly) db_readonly = nullptr;
  decltype(&::sqlite3_errmsg) errmsg = nullptr;
  decltype(&::sqlite3_errstr) errstr = nullptr;
  decltype(&::sqlite3_exec) exec = nullptr;
  decltype(&::sqlite3_file_control) file_control = nullptr;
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
    q.changes = &::sqlite3_changes;
    q.close = &::sqlite3_close;
    q.config = &::sqlite3_config;
    q.column_bytes = &::sqlite3_column_bytes;
    q.column_int64 = &::sqlite3_column_int64;
    q.column_text = &::sqlite3_column_text;
    q.db_readonly = &::sqlite3_db_readonly;
    q.errmsg = &::sqlite3_errmsg;
    q.errstr = &::sqlite3_errstr;
    q.exec = &::sqlite3_exec;
    q.file_control = &::sqlite3_file_control;
    q.finalize = &::sqlite3_finalize;
    q.free = &::sqlite3_free;
    q.open_v2 = &::sqlite3_open_v2;
    q.prepare_v2 = &::sqlite3_prepare_v2;
    q.reset = &::sqlite3_reset;
    q.step = &::sqlite3_step;
#else
    static QLibrary library(QStringLiteral("sqlite3"), 0);  // libsqlite3.so.0; never unloaded
    // Its own symbols and those of its few libraries first: binding it
    // then walks no Qt library's tables, which made the load most of the
    // record's cost. The sanitizers' runtime cannot take such a library.
#if !defined(ORVA_SANITIZED)
    library.setLoadHints(QLibrary::DeepBindHint);
#endif
    FunctionLoader resolve(library, QStringLiteral("the SQLite library"));
    resolve(q.bind_int64, "sqlite3_bind_int64");
    resolve(q.bind_text, "sqlite3_bind_text");
    resolve(q.busy_timeout, "sqlite3_busy_timeout");
    resolve(q.changes, "sqlite3_changes");
    resolve(q.close, "sqlite3_close");
    resolve(q.config, "sqlite3_config");
    resolve(q.column_bytes, "sqlite3_column_bytes");
    resolve(q.column_int64, "sqlite3_column_int64");
    resolve(q.column_text, "sqlite3_column_text");
    resolve(q.db_readonly, "sqlite3_db_readonly");
    resolve(q.errmsg, "sqlite3_errmsg");
    resolve(q.errstr, "sqlite3_errstr");
    resolve(q.exec, "sqlite3_exec");
    resolve(q.file_control, "sqlite3_file_control");
    resolve(q.finalize, "sqlite3_finalize");
    resolve(q.free, "sqlite3_free");
    resolve(q.open_v2, "sqlite3_open_v2");
    resolve(q.prepare_v2, "sqlite3_prepare_v2");
    resolve(q.reset, "sqlite3_reset");
    resolve(q.step, "sqlite3_step");
    q.error = resolve.problem();
#endif
    // A run writes one record or reads a few pages at a time: no memory set
    // up front for a page cache or for small allocations, each of which
    // costs the page faults of memory never used.
    if (q.error.isEmpty()) {
      q.config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
      q.config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    }
    return q;
  }();
  return loaded;
}

}  // namespace

// A prepared statement of the record, finalized when it goes.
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

namespace {

// How long a writer waits for another one before its record goes to the
// queue file instead: a record never holds up the horns.
constexpr int kBusyTimeoutMs = 1000;
// How long a run waits for another run that is emptying the queue file.
constexpr int kQueueLockMs = 2000;

// The schema, one step per version: a database of version n runs the steps
// after n. Version 1 kept no firmware file and had no index; version 2 no
// loader and no pending records.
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
    // 3
    "ALTER TABLE records ADD COLUMN loader_name TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN loader_sha256 TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN detail TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN send_error TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN process TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX records_pending ON records(id) WHERE result = 'pending';",
};
static_assert(std::size(kMigrations) == LocalStore::kSchemaVersion);

QString columnList() {
  QStringList names;
  for (const Column& c : columns()) names << QString::fromLatin1(c.name);
  return names.join(QStringLiteral(", "));
}

// Reads the columns of columns() from column `first` on.
Entry entryOf(const Statement& s, int first) {
  Entry e;
  int i = first;
  for (const Column& c : columns()) c.set(e, s.text(i++));
  return e;
}

QString sendStateOf(qint64 sent) {
  switch (static_cast<LocalStore::Sending>(sent)) {
    case LocalStore::Sending::Unsent: return QStringLiteral("unsent");
    case LocalStore::Sending::Sent: return QStringLiteral("sent");
    case LocalStore::Sending::SetAside: return QStringLiteral("set aside");
    case LocalStore::Sending::Local: return QStringLiteral("local");
  }
  return QStringLiteral("unsent");
}

// This process, as a pending record names it: the boot, the process ID and
// its start, so that a process ID used again after a reboot or by another
// program is not taken for the run that wrote the record.
QString processStart(qint64 pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return {};
  FILETIME created, exited, kernel, user;
  DWORD code = 0;
  QString start;
  if (GetProcessTimes(h, &created, &exited, &kernel, &user) && GetExitCodeProcess(h, &code) && code == STILL_ACTIVE)
    start = QString::number((quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime);
  CloseHandle(h);
  return start;
#else
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (stat.open(QIODevice::ReadOnly)) {
    // The start time is the 22nd field; the name before it may hold spaces.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
  }
  if (QFileInfo::exists(QStringLiteral("/proc/self/stat"))) return {};  // /proc is there: no such process
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? QStringLiteral("?") : QString();
#endif
}

QString bootId() {
#ifdef _WIN32
  // A process's creation time is a time of day: another boot gives another.
  return {};
#else
  QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
#endif
}

QString thisProcess() {
  static const QString token = [] {
    const qint64 pid = QCoreApplication::applicationPid();
    return QStringLiteral("%1/%2/%3").arg(bootId()).arg(pid).arg(processStart(pid));
  }();
  return token;
}

bool processAlive(const QString& token) {
  const QStringList parts = token.split(QLatin1Char('/'));
  if (parts.size() != 3) return false;
  if (parts[0] != bootId()) return false;
  bool ok = false;
  const qint64 pid = parts[1].toLongLong(&ok);
  if (!ok) return false;
  const QString start = processStart(pid);
  return !start.isEmpty() && (start == parts[2] || start == QLatin1String("?"));
}

Status flushToDisk(QFile& file) {
  if (!file.flush()) return Error(file.errorString(), Fault::Output);
#ifdef _WIN32
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
    return Error(QStringLiteral("cannot flush"), Fault::Output);
#else
  if (fsync(file.handle()) != 0) return Error(QString::fromLocal8Bit(strerror(errno)), Fault::Output);
#endif
  return {};
}

// The queue file's lock: a file beside it that stays, locked by the
// platform (flock, LockFileEx) while one writer appends or takes it in.
// Such a lock goes with the process that held it, killed or not, and costs
// no write of its own.
QString lockPathOf(const QString& queue) { return queue + QStringLiteral(".lock"); }

class QueueLock {
 public:
  explicit QueueLock(const QString& queue) {
    const QString path = lockPathOf(queue);
#ifdef _WIN32
    handle_ = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                          GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) error_ = QStringLiteral("cannot open its lock file (error %1)").arg(GetLastError());
#else
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) error_ = QString::fromLocal8Bit(strerror(errno));
#endif
  }
  ~QueueLock() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) {
      if (locked_) {
        OVERLAPPED whole = {};
        UnlockFileEx(handle_, 0, 1, 0, &whole);
      }
      CloseHandle(handle_);
    }
#else
    if (fd_ >= 0) ::close(fd_);  // and with it the lock
#endif
  }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

  // Waits at most ms for another writer; false with error() when the lock
  // was not had.
  bool tryLock(int ms) {
    if (!error_.isEmpty()) return false;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
#ifdef _WIN32
      OVERLAPPED whole = {};
      locked_ = LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole);
      if (locked_) return true;
      if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
        error_ = QStringLiteral("cannot lock it (error %1)").arg(GetLastError());
        return false;
      }
#else
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error_ = QString::fromLocal8Bit(strerror(errno));
        return false;
      }
#endif
      if (waited.elapsed() >= ms) {
        error_ = QStringLiteral("another program holds it");
        return false;
      }
      QThread::msleep(5);
    }
  }
  const QString& error() const { return error_; }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool locked_ = false;
#else
  int fd_ = -1;
#endif
  QString error_;
};

void syncFolder(const QString& folder) {
#ifndef _WIN32
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  ::close(fd);
#else
  (void)folder;  // NTFS keeps a file's name with its content
#endif
}

QByteArray queueLine(const Entry& e, LocalStore::Sending sending, const QString& process) {
  QJsonObject o;
  for (const Column& c : columns()) o.insert(QLatin1String(c.name), c.get(e));
  o.insert(QStringLiteral("sent"), static_cast<int>(sending));
  o.insert(QStringLiteral("process"), process);
  return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// The values of an upsert: every column, then sent and process.
QString upsertSql() {
  QStringList marks, updates;
  for (const Column& c : columns()) {
    marks << QStringLiteral("?");
    updates << QStringLiteral("%1 = excluded.%1").arg(QLatin1String(c.name));
  }
  // Only a pending record is completed: a record already complete (and
  // perhaps sent) is never written over.
  return QStringLiteral("INSERT INTO records (%1, sent, process) VALUES (%2, ?, ?) ON CONFLICT(uuid) DO UPDATE SET "
                        "%3, sent = excluded.sent, process = excluded.process WHERE records.result = '%4'")
      .arg(columnList(), marks.join(QStringLiteral(", ")), updates.join(QStringLiteral(", ")), QLatin1String(kPending));
}

void bindUpsert(Statement& s, const Entry& e, LocalStore::Sending sending, const QString& process) {
  int i = 1;
  for (const Column& c : columns()) {
    if (c.integer) s.bind(i++, c.get(e).toLongLong());
    else s.bind(i++, c.get(e));
  }
  s.bind(i++, qint64(static_cast<int>(sending)));
  s.bind(i, process);
}

const QString& interruptedError() {
  static const QString text = QStringLiteral(
      "the run ended before the operation did (killed, or the computer lost power); the horn may have been left in "
      "the middle of the transfer");
  return text;
}

// One line of the queue file.
struct QueuedLine {
  Entry entry;
  LocalStore::Sending sending = LocalStore::Sending::Unsent;
  QString process;
};

// The queue file's lines in the order they were written. A line cut short
// by a power cut is no record.
std::vector<QueuedLine> readQueue(const QString& queue) {
  std::vector<QueuedLine> lines;
  QFile file(queue);
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QJsonObject o = QJsonDocument::fromJson(raw).object();
    if (o.isEmpty() || !o.contains(QStringLiteral("uuid"))) continue;
    QueuedLine line;
    for (const Column& c : columns()) c.set(line.entry, o.value(QLatin1String(c.name)).toString());
    line.sending = static_cast<LocalStore::Sending>(o.value(QStringLiteral("sent")).toInt());
    line.process = o.value(QStringLiteral("process")).toString();
    lines.push_back(std::move(line));
  }
  return lines;
}


}  // namespace

QString LocalStore::queuePath(const QString& path) { return path + QStringLiteral(".queue"); }

QStringList LocalStore::filesOf(const QString& path) {
  return {path,           path + QStringLiteral("-wal"),           path + QStringLiteral("-shm"),
          path + QStringLiteral("-journal"), queuePath(path), lockPathOf(queuePath(path)),
          linePath(path)};
}

Status LocalStore::notTheRecord(const QString& path, const QString& other, const QString& option) {
  const QString absolute = QFileInfo(other).absoluteFilePath();
  for (const QString& kept : filesOf(path))
    if (sameFile(other, kept) || QFileInfo(kept).absoluteFilePath() == absolute)
      return Error(QStringLiteral("%1 names '%2', which keeps the tool's record; give the %3 another file")
                       .arg(option, kept, QString(option).remove(QStringLiteral("--"))),
                   Fault::Input);
  return {};
}

qint64 LocalStore::queueSize(const QString& path) { return QFileInfo(queuePath(path)).size(); }

bool LocalStore::looksWritable(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)) return false;
  static const QByteArray magic("SQLite format 3", 16);  // with its NUL
  return file.read(16) == magic;
}

Result<std::unique_ptr<LocalStore>> LocalStore::open(const QString& path, Access access) {
  const QString where = QStringLiteral("the record '%1' cannot be opened: ").arg(QDir::toNativeSeparators(path));
  if (!sqlite().error.isEmpty()) return Error(where + sqlite().error, Fault::Output);
  const QFileInfo info(path);
  sqlite3* db = nullptr;
  const auto openFailure = [&](int opened) {
    const QString why = db ? QString::fromUtf8(sqlite().errmsg(db)) : QString::fromUtf8(sqlite().errstr(opened));
    sqlite().close(db);
    db = nullptr;
    return Error(where + why, Fault::Output);
  };

  if (access == Access::Read) {
    // Nothing recorded yet: an empty record, and no file made for it.
    if (!info.exists()) return std::unique_ptr<LocalStore>(new LocalStore(nullptr, path, access));
    int opened = sqlite().open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (opened != SQLITE_OK) return openFailure(opened);
    std::unique_ptr<LocalStore> store(new LocalStore(db, path, access));
    if (!store->exec("SELECT 1 FROM sqlite_master LIMIT 1;")) {
      // A WAL database on a read-only copy or a full disk: its shared
      // memory file cannot be made. Read as a file that nothing changes.
      store.reset();
      db = nullptr;
      const QByteArray uri = (QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                              QStringLiteral("?immutable=1")).toUtf8();
      opened = sqlite().open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI,
                                nullptr);
      if (opened != SQLITE_OK) return openFailure(opened);
      store.reset(new LocalStore(db, path, access));
      if (const Status read = store->exec("SELECT 1 FROM sqlite_master LIMIT 1;"); !read) return read.error().within(where);
    }
    // An older file lacks the newer columns: read as empty.
    Statement columnsThere(db, QStringLiteral("PRAGMA table_info(records);"));
    QStringList present;
    while (columnsThere.ok() && columnsThere.step() == SQLITE_ROW) present << columnsThere.text(1);
    if (present.isEmpty()) return Error(where + QStringLiteral("it holds no record table"), Fault::Output);
    for (const Column& c : columns())
      if (!present.contains(QLatin1String(c.name))) store->missingColumns_ << QLatin1String(c.name);
    if (!present.contains(QLatin1String("send_error"))) store->missingColumns_ << QStringLiteral("send_error");
    return store;
  }

  if (!QDir().mkpath(info.absolutePath()))
    return Error(where + QStringLiteral("cannot make the folder '%1'").arg(QDir::toNativeSeparators(info.absolutePath())),
                 Fault::Output);
  if (!info.exists()) {
    // The record names horns, people and stations: its owner's only. SQLite
    // gives its WAL and shared memory files the database's permissions.
    QFile made(path);
    if (made.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      made.close();
      made.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
  }
  const int opened = sqlite().open_v2(path.toUtf8().constData(), &db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (opened != SQLITE_OK) return openFailure(opened);
  sqlite().busy_timeout(db, kBusyTimeoutMs);
  // The last run to close the file still moves the WAL into it (a copy of
  // the file alone is the whole record), but keeps the emptied WAL file:
  // the next run neither makes it anew nor syncs the folder for it.
  int persist = 1;
  sqlite().file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  std::unique_ptr<LocalStore> store(new LocalStore(db, path, access));
  // A file opened read-only by the platform cannot take the record: said
  // now, not at the first write.
  if (sqlite().db_readonly(db, "main") == 1) return Error(where + QStringLiteral("it is read-only"), Fault::Output);
  // The WAL kept between runs is emptied when it is moved into the file:
  // the next run has nothing to read back from it.
  if (const Status sync = store->exec("PRAGMA synchronous=FULL; PRAGMA journal_size_limit=0;"); !sync)
    return sync.error().within(where);
  if (const Status migrated = store->migrate(); !migrated) return migrated.error().within(where);
  if (QFileInfo::exists(queuePath(path))) {
    if (const Status taken = store->takeQueue(); !taken) return taken.error().within(where);
  }
  if (const Status settled = store->settleInterrupted(); !settled) return settled.error().within(where);
  return store;
}

LocalStore::LocalStore(sqlite3* db, QString path, Access access) : db_(db), path_(std::move(path)), access_(access) {}

LocalStore::~LocalStore() {
  if (db_) sqlite().close(db_);
}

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
  const auto version = [this] {
    Statement s(db_, QStringLiteral("PRAGMA user_version;"));
    return s.ok() && s.step() == SQLITE_ROW ? static_cast<int>(s.integer(0)) : -1;
  };
  // A file at this version (or a newer one) is used as it is: opening it
  // writes nothing, so a full disk or another writer does not stop it.
  const int found = version();
  if (found < 0) return failure(QString());
  if (found >= kSchemaVersion) return {};
  if (found == 0) {
    // WAL lets readers and writers go on at once. Another program switching
    // the new file at this very moment may hold it briefly; without WAL the
    // record is as safe, only writers wait longer. The switch does not wait
    // for the busy timeout: tried for a while here.
    for (int attempt = 0; attempt < 25 && !exec("PRAGMA journal_mode=WAL;"); ++attempt) QThread::msleep(20);
  }
  // One writer migrates; the others wait for it, then find nothing to do.
  if (const Status begun = exec("BEGIN IMMEDIATE;"); !begun) return begun;
  const int now = version();
  for (int v = std::max(now, 0); v < kSchemaVersion; ++v) {
    if (const Status step = exec(kMigrations[v]); !step) {
      (void)exec("ROLLBACK;");
      return step;
    }
  }
  if (now < kSchemaVersion) {
    const QByteArray setVersion = QStringLiteral("PRAGMA user_version = %1;").arg(kSchemaVersion).toLatin1();
    if (const Status set = exec(setVersion.constData()); !set) {
      (void)exec("ROLLBACK;");
      return set;
    }
  }
  return commit();
}

Status LocalStore::enqueue(const QString& path, const Entry& entry, Sending sending) {
  return enqueue(path, std::vector<Entry>{entry}, sending);
}

Status LocalStore::enqueue(const QString& path, const std::vector<Entry>& entries, Sending sending) {
  const QString queue = queuePath(path);
  const QString where = QStringLiteral("cannot keep the record in '%1': ").arg(QDir::toNativeSeparators(queue));
  QueueLock lock(queue);
  if (!lock.tryLock(kQueueLockMs)) return Error(where + lock.error(), Fault::Output);
  QFile file(queue);
  const bool made = !file.exists();
  if (!file.open(QIODevice::ReadWrite)) return Error(where + file.errorString(), Fault::Output);
  if (made) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  QByteArray line;
  for (const Entry& entry : entries)
    line += queueLine(entry, sending, entry.result == QLatin1String(kPending) ? thisProcess() : QString());
  const qint64 size = file.size();
  // A line cut short by a power cut is ended first, so that it does not
  // spoil this one.
  if (size > 0 && file.seek(size - 1) && file.read(1) != "\n") line.prepend('\n');
  if (!file.seek(size) || file.write(line) != line.size() || !file.flush()) {
    const Error e(where + file.errorString(), Fault::Output);
    file.resize(size);  // no half line left for the next record to follow
    return e;
  }
  if (const Status flushed = flushToDisk(file); !flushed) return flushed.error().within(where);
  // A new file's name is as durable as its content.
  if (made) syncFolder(QFileInfo(queue).absolutePath());
  return {};
}

Status LocalStore::takeQueue() {
  const QString queue = queuePath(path_);
  QueueLock lock(queue);
  // Another run is taking it in, or adding to it: left for the next run.
  if (!lock.tryLock(kQueueLockMs)) return {};
  const std::vector<QueuedLine> lines = readQueue(queue);
  // In the order written: a pending record, then what completes it.
  const Status taken = writeEach(upsertSql(), lines.size(), [&](Statement& s, std::size_t i) {
    bindUpsert(s, lines[i].entry, lines[i].sending, lines[i].process);
    return true;
  });
  // Another writer still holds the database: the queue waits for the next run.
  if (!taken) return {};
  // In the database now: the queue starts anew.
  QFile file(queue);
  if (!file.remove()) {
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.close();
  }
  return {};
}

Result<LocalStore::QueueView> LocalStore::queueView() const {
  QueueView view;
  const std::vector<QueuedLine> lines = readQueue(queuePath(path_));
  if (lines.empty()) return view;
  // What the next writer would make of it: a later line completes a
  // pending one of the same uuid, and is otherwise a copy.
  std::map<QString, std::size_t> byUuid;
  std::vector<QueuedLine> kept;
  for (const QueuedLine& line : lines) {
    const auto [it, added] = byUuid.emplace(line.entry.uuid, kept.size());
    if (added) kept.push_back(line);
    else if (kept[it->second].entry.result == QLatin1String(kPending)) kept[it->second] = line;
  }
  // A record the database has already: the database's, unless it holds
  // only the pending one.
  std::set<QString> dropped;
  if (db_) {
    Statement s(db_, QStringLiteral("SELECT result FROM records WHERE uuid = ?"));
    if (!s.ok()) return failure(QStringLiteral("cannot read the record: "));
    for (const QueuedLine& line : kept) {
      s.bind(1, line.entry.uuid);
      const int status = s.step();
      if (status == SQLITE_ROW) {
        if (s.text(0) == QLatin1String(kPending) && line.entry.result != QLatin1String(kPending))
          view.replaced.insert(line.entry.uuid);
        else
          dropped.insert(line.entry.uuid);
      } else if (status != SQLITE_DONE) {
        return failure(QStringLiteral("cannot read the record: "));
      }
      s.reset();
    }
  }
  for (QueuedLine& line : kept) {
    if (dropped.count(line.entry.uuid)) continue;
    // Its run is gone: read as the next writer will complete it.
    if (line.entry.result == QLatin1String(kPending) && !processAlive(line.process)) {
      line.entry.result = QString::fromLatin1(kInterrupted);
      line.entry.error = interruptedError();
    }
    line.entry.sendState = sendStateOf(static_cast<qint64>(line.sending));
    view.rows.push_back({std::move(line.entry), line.sending});
  }
  // Newest first; of the same time, the one written last.
  std::reverse(view.rows.begin(), view.rows.end());
  std::stable_sort(view.rows.begin(), view.rows.end(),
                   [](const QueueView::Row& a, const QueueView::Row& b) { return a.entry.at > b.entry.at; });
  return view;
}

Status LocalStore::settleInterrupted() {
  // A run whose end could not go into the database left it in the queue:
  // its pending record is completed from there, never guessed interrupted.
  std::set<QString> endedInQueue;
  for (const QueuedLine& line : readQueue(queuePath(path_)))
    if (line.entry.result != QLatin1String(kPending)) endedInQueue.insert(line.entry.uuid);
  std::vector<qint64> dead;
  {
    Statement s(db_, QStringLiteral("SELECT id, process, uuid FROM records WHERE result = '%1'").arg(QLatin1String(kPending)));
    if (!s.ok()) return failure(QStringLiteral("cannot read the record: "));
    while (s.step() == SQLITE_ROW)
      if (!processAlive(s.text(1)) && !endedInQueue.count(s.text(2))) dead.push_back(s.integer(0));
  }
  if (dead.empty()) return {};
  // Another writer holds the database: left for the next run.
  (void)writeEach(
      QStringLiteral("UPDATE records SET result = '%1', error = ? WHERE id = ? AND result = '%2'")
          .arg(QLatin1String(kInterrupted), QLatin1String(kPending)),
      dead.size(), [&](Statement& s, std::size_t i) {
        s.bind(1, interruptedError());
        s.bind(2, dead[i]);
        return true;
      });
  return {};
}

Status LocalStore::add(const Entry& entry, Sending sending) {
  Statement s(db_, upsertSql());
  if (!s.ok()) return failure(QStringLiteral("cannot write the record: "));
  bindUpsert(s, entry, sending, entry.result == QLatin1String(kPending) ? thisProcess() : QString());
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

Result<std::vector<LocalStore::Row>> LocalStore::toSend(int limit, qint64 afterId, bool everything) const {
  Statement s(db_, QStringLiteral("SELECT id, %1 FROM records WHERE id > ? AND result <> '%2'%3 ORDER BY id LIMIT ?")
                       .arg(columnList(), QLatin1String(kPending), everything ? QString() : QStringLiteral(" AND sent = 0")));
  if (!s.ok()) return failure(QStringLiteral("cannot read the record: "));
  s.bind(1, afterId);
  s.bind(2, qint64(limit));
  std::vector<Row> rows;
  int status = 0;
  while ((status = s.step()) == SQLITE_ROW) rows.push_back({s.integer(0), entryOf(s, 1)});
  if (status != SQLITE_DONE) return failure(QStringLiteral("cannot read the record: "));
  return rows;
}

Result<LocalStore::Backlog> LocalStore::backlog() const {
  Backlog b;
  const Result<QueueView> queued = queueView();
  if (!queued) return queued.error();
  for (const QueueView::Row& row : queued->rows) {
    if (row.entry.result == QLatin1String(kPending)) continue;
    if (row.sending == Sending::SetAside) ++b.setAside;
    if (row.sending != Sending::Unsent) continue;
    ++b.unsent;
    if (b.oldest.isEmpty() || row.entry.at < b.oldest) b.oldest = row.entry.at;
  }
  if (!db_) return b;
  const bool v3 = !missingColumns_.contains(QStringLiteral("send_error"));
  Statement s(db_, QStringLiteral("SELECT count(*), min(at) FROM records WHERE sent = 0%1")
                       .arg(v3 ? QStringLiteral(" AND result <> 'pending'") : QString()));
  if (!s.ok() || s.step() != SQLITE_ROW) return failure(QStringLiteral("cannot read the record: "));
  b.unsent += s.integer(0);
  if (const QString oldest = s.text(1); !oldest.isEmpty() && (b.oldest.isEmpty() || oldest < b.oldest)) b.oldest = oldest;
  Statement aside(db_, QStringLiteral("SELECT count(*) FROM records WHERE sent = 2"));
  if (!aside.ok() || aside.step() != SQLITE_ROW) return failure(QStringLiteral("cannot read the record: "));
  b.setAside += aside.integer(0);
  return b;
}

Status LocalStore::markSent(const std::vector<QString>& uuids, const QString& station) {
  if (uuids.empty()) return {};
  return writeEach(QStringLiteral("UPDATE records SET sent = 1, send_error = '', station = CASE WHEN station = '' THEN ? "
                                  "ELSE station END WHERE uuid = ?"),
                   uuids.size(), [&](Statement& s, std::size_t i) {
                     s.bind(1, station);
                     s.bind(2, uuids[i]);
                     return true;
                   });
}

Status LocalStore::writeEach(const QString& sql, std::size_t count,
                             const std::function<bool(Statement&, std::size_t)>& bind) {
  const QString what = QStringLiteral("cannot write the record: ");
  if (const Status begun = exec("BEGIN IMMEDIATE;"); !begun) return begun.error().within(what);
  Statement s(db_, sql);
  bool ok = s.ok();
  for (std::size_t i = 0; ok && i < count; ++i) {
    if (!bind(s, i)) continue;
    ok = s.step() == SQLITE_DONE;
    s.reset();
  }
  if (!ok) {
    const Error e = failure(what);
    (void)exec("ROLLBACK;");
    return e;
  }
  return commit();
}

Status LocalStore::setAside(const QString& uuid, const QString& error) {
  Statement s(db_, QStringLiteral("UPDATE records SET sent = 2, send_error = ? WHERE uuid = ?"));
  if (!s.ok()) return failure(QStringLiteral("cannot write the record: "));
  s.bind(1, error);
  s.bind(2, uuid);
  if (s.step() != SQLITE_DONE) return failure(QStringLiteral("cannot write the record: "));
  return {};
}

QString LocalStore::selectList() const {
  QStringList names;
  for (const Column& c : columns())
    names << (missingColumns_.contains(QLatin1String(c.name))
                  ? (c.integer ? QStringLiteral("0") : QStringLiteral("''"))
                  : QString::fromLatin1(c.name));
  names << QStringLiteral("sent")
        << (missingColumns_.contains(QStringLiteral("send_error")) ? QStringLiteral("''") : QStringLiteral("send_error"));
  return names.join(QStringLiteral(", "));
}

namespace {

// The WHERE clause of a filter (empty when it filters nothing) and the
// values of its parameters, in order: the values are bound, never part of
// the text.
std::pair<QString, QStringList> whereOf(const Filter& f) {
  QStringList where;
  QStringList values;
  for (const Condition& c : conditionsOf(f)) {
    where << QStringLiteral("%1 %2 ?").arg(QLatin1String(c.column), QLatin1String(c.comparison));
    values << c.value;
  }
  if (!f.simulated) {
    where << QStringLiteral("substr(path, 1, 4) <> ?");
    values << QString::fromLatin1(kSimulatedPathPrefix);
  }
  return {where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")), values};
}

}  // namespace

Status LocalStore::find(const Filter& f, const EntrySink& sink) const {
  // The queue first: a record that moves from it into the database in the
  // meantime is then found in both, and shown once.
  const Result<QueueView> queued = queueView();
  if (!queued) return queued.error();
  std::vector<const Entry*> waiting;
  for (const QueueView::Row& row : queued->rows)
    if (passes(f, row.entry)) waiting.push_back(&row.entry);
  auto next = waiting.begin();
  qint64 shown = 0;
  bool more = true;
  // Hands on one entry; false once the sink or the limit has had enough.
  const auto give = [&](const Entry& e) {
    more = sink(e) && (f.limit <= 0 || ++shown < f.limit);
    return more;
  };
  const auto giveQueuedFrom = [&](const QString& at) {
    for (; more && next != waiting.end() && (*next)->at >= at; ++next) give(**next);
    return more;
  };
  if (db_) {
    const auto [where, values] = whereOf(f);
    QString sql = QStringLiteral("SELECT %1 FROM records").arg(selectList()) + where;
    sql += QStringLiteral(" ORDER BY at DESC, id DESC");
    if (f.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(f.limit + static_cast<qint64>(queued->replaced.size()));
    Statement s(db_, sql);
    if (!s.ok()) return failure(QStringLiteral("cannot read the record: "));
    for (int i = 0; i < values.size(); ++i) s.bind(i + 1, values[i]);
    const int n = static_cast<int>(columns().size());
    int status = 0;
    while (more && (status = s.step()) == SQLITE_ROW) {
      Entry e = entryOf(s, 0);
      if (queued->replaced.count(e.uuid)) continue;
      if (!giveQueuedFrom(e.at)) return {};
      e.sendState = sendStateOf(s.integer(n));
      e.sendError = s.text(n + 1);
      if (!give(e)) return {};
    }
    if (more && status != SQLITE_DONE) return failure(QStringLiteral("cannot read the record: "));
  }
  giveQueuedFrom(QString());
  return {};
}

Result<std::vector<Entry>> LocalStore::find(const Filter& filter) const {
  return collect([&](const EntrySink& sink) { return find(filter, sink); });
}

Result<LocalStore::Ordered> LocalStore::order(const Filter& f, const QString& column, bool descending,
                                              std::size_t first, const std::function<bool()>& stopped) const {
  const auto known = std::find_if(columns().begin(), columns().end(),
                                  [&](const Column& c) { return column == QLatin1String(c.name); });
  if (known == columns().end()) return Error(QStringLiteral("no column '%1' in the record").arg(column), Fault::Input);
  const Result<QueueView> queued = queueView();
  if (!queued) return queued.error();
  Ordered out;
  for (const QueueView::Row& row : queued->rows)
    if (passes(f, row.entry)) out.queued.push_back(row.entry);
  // The first places only: the rows past them that sort first are among
  // the first ones of the database (and those the queue replaces) or queued.
  const auto cut = [first](Ordered o) {
    if (first && o.places.size() > first) o.places.resize(first);
    return o;
  };
  if (!db_) {
    for (std::size_t i = 0; i < out.queued.size(); ++i) out.places.push_back(-1 - static_cast<qint64>(i));
    return cut(std::move(out));
  }
  // The name is one of the record's columns (checked above), never text
  // from outside; a column an older schema lacks sorts as one value.
  const QString key = missingColumns_.contains(column) ? (known->integer ? QStringLiteral("0") : QStringLiteral("''")) : column;
  const QString direction = descending ? QStringLiteral("DESC") : QStringLiteral("ASC");
  const auto [where, values] = whereOf(f);
  QString sql = QStringLiteral("SELECT id, uuid FROM records") + where;
  sql += QStringLiteral(" ORDER BY %1 %2, at DESC, id DESC").arg(key, direction);
  if (first) sql += QStringLiteral(" LIMIT ?");
  {
    Statement s(db_, sql);
    if (!s.ok()) return failure(QStringLiteral("cannot read the record: "));
    for (int i = 0; i < values.size(); ++i) s.bind(i + 1, values[i]);
    if (first) s.bind(static_cast<int>(values.size()) + 1, static_cast<qint64>(first + queued->replaced.size()));
    int status = 0;
    std::size_t read = 0;
    while ((status = s.step()) == SQLITE_ROW) {
      if (queued->replaced.empty() || !queued->replaced.count(s.text(1))) out.places.push_back(s.integer(0));
      if (stopped && ++read % 4096 == 0 && stopped()) return Error(QStringLiteral("the ordering was not waited for"), Fault::Cancelled);
    }
    if (status != SQLITE_DONE) return failure(QStringLiteral("cannot read the record: "));
  }
  if (out.queued.empty()) return cut(std::move(out));

  // Each queued record goes before the first row it sorts before (a few
  // rows' keys read, a binary search each).
  Statement keyOf(db_, QStringLiteral("SELECT %1, at FROM records WHERE id = ?").arg(key));
  if (!keyOf.ok()) return failure(QStringLiteral("cannot read the record: "));
  // Whether a record of key a at time aAt comes before one of b at bAt.
  const auto before = [&](const QString& a, const QString& aAt, const QString& b, const QString& bAt) {
    int c = 0;
    if (known->integer) c = a.toLongLong() < b.toLongLong() ? -1 : a.toLongLong() > b.toLongLong() ? 1 : 0;
    else {
      // As SQLite compares text: its UTF-8 bytes.
      const QByteArray x = a.toUtf8(), y = b.toUtf8();
      c = x < y ? -1 : x > y ? 1 : 0;
    }
    if (descending) c = -c;
    return c != 0 ? c < 0 : aAt > bAt;  // ties: newest first
  };
  struct Insert {
    std::size_t at;  // before this database place
    qint64 place;
    QString key, time;
  };
  std::vector<Insert> inserts;
  for (std::size_t q = 0; q < out.queued.size(); ++q) {
    const QString mine = known->get(out.queued[q]);
    std::size_t low = 0, high = out.places.size();
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      keyOf.bind(1, out.places[mid]);
      if (keyOf.step() != SQLITE_ROW) return failure(QStringLiteral("cannot read the record: "));
      const QString theirs = keyOf.text(0), theirAt = keyOf.text(1);
      keyOf.reset();
      if (before(mine, out.queued[q].at, theirs, theirAt)) high = mid;
      else low = mid + 1;
    }
    inserts.push_back({low, -1 - static_cast<qint64>(q), mine, out.queued[q].at});
  }
  // Those before the same row in their own order.
  std::stable_sort(inserts.begin(), inserts.end(), [&](const Insert& a, const Insert& b) {
    return a.at != b.at ? a.at < b.at : before(a.key, a.time, b.key, b.time);
  });
  std::vector<qint64> merged;
  merged.reserve(out.places.size() + inserts.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i <= out.places.size(); ++i) {
    for (; next < inserts.size() && inserts[next].at == i; ++next) merged.push_back(inserts[next].place);
    if (i < out.places.size()) merged.push_back(out.places[i]);
  }
  out.places = std::move(merged);
  return cut(std::move(out));
}

Result<std::vector<Entry>> LocalStore::page(const Ordered& ordered, std::size_t first, std::size_t count) const {
  std::vector<Entry> out;
  const std::size_t end = std::min(ordered.places.size(), first + count);
  if (first >= end) return out;
  std::map<qint64, Entry> rows;
  if (db_) {
    QStringList ids;
    for (std::size_t i = first; i < end; ++i)
      if (ordered.places[i] >= 0) ids << QString::number(ordered.places[i]);
    if (!ids.isEmpty()) {
      // Numbers this function made, never text from outside.
      Statement s(db_, QStringLiteral("SELECT id, %1 FROM records WHERE id IN (%2)").arg(selectList(), ids.join(QLatin1Char(','))));
      if (!s.ok()) return failure(QStringLiteral("cannot read the record: "));
      const int n = static_cast<int>(columns().size());
      int status = 0;
      while ((status = s.step()) == SQLITE_ROW) {
        Entry e = entryOf(s, 1);
        e.sendState = sendStateOf(s.integer(n + 1));
        e.sendError = s.text(n + 2);
        rows.emplace(s.integer(0), std::move(e));
      }
      if (status != SQLITE_DONE) return failure(QStringLiteral("cannot read the record: "));
    }
  }
  for (std::size_t i = first; i < end; ++i) {
    const qint64 place = ordered.places[i];
    if (place < 0) out.push_back(ordered.queued[static_cast<std::size_t>(-1 - place)]);
    else if (const auto it = rows.find(place); it != rows.end()) out.push_back(std::move(it->second));
  }
  return out;
}

QString LocalStore::linePath(const QString& path) { return path + QStringLiteral(".line"); }

Result<std::optional<LocalStore::LineDown>> LocalStore::lineDown(const QString& path) {
  QFile file(linePath(path));
  if (!file.open(QIODevice::ReadOnly)) return std::optional<LineDown>();
  const QJsonObject o = QJsonDocument::fromJson(file.read(64 * 1024)).object();
  // A file cut short or damaged is no back-off: the line is tried.
  if (!o.contains(QStringLiteral("retry_at_ms"))) return std::optional<LineDown>();
  LineDown d;
  d.since = o.value(QStringLiteral("since")).toString();
  d.error = o.value(QStringLiteral("error")).toString();
  d.retryAtMs = static_cast<qint64>(o.value(QStringLiteral("retry_at_ms")).toDouble());
  d.backoffSeconds = o.value(QStringLiteral("backoff_s")).toInt();
  d.target = o.value(QStringLiteral("target")).toString();
  return std::optional<LineDown>(d);
}

Status LocalStore::setLineDown(const QString& path, const LineDown& d) {
  QJsonObject o;
  o.insert(QStringLiteral("since"), d.since);
  o.insert(QStringLiteral("error"), d.error);
  o.insert(QStringLiteral("retry_at_ms"), static_cast<double>(d.retryAtMs));
  o.insert(QStringLiteral("backoff_s"), d.backoffSeconds);
  o.insert(QStringLiteral("target"), d.target);
  // Written whole or not at all: a reader never finds half of it.
  QSaveFile file(linePath(path));
  const QString where = QStringLiteral("cannot write '%1': ").arg(QDir::toNativeSeparators(linePath(path)));
  if (!file.open(QIODevice::WriteOnly)) return Error(where + file.errorString(), Fault::Output);
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
  if (!file.commit()) return Error(where + file.errorString(), Fault::Output);
  return {};
}

Status LocalStore::clearLineDown(const QString& path) {
  QFile file(linePath(path));
  if (file.exists() && !file.remove())
    return Error(QStringLiteral("cannot remove '%1': %2").arg(QDir::toNativeSeparators(linePath(path)), file.errorString()),
                 Fault::Output);
  return {};
}

}  // namespace orva::record
