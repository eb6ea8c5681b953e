#include "record/shared_store.h"

#include <QLibrary>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <type_traits>

namespace orva::record {

namespace {

// libpq, loaded when a shared record is first used: a station that keeps its
// record to itself never loads it, nor the TLS, Kerberos and LDAP libraries
// behind it.
struct Pq {
  decltype(&::PQconnectdbParams) connectdbParams = nullptr;
  decltype(&::PQstatus) status = nullptr;
  decltype(&::PQfinish) finish = nullptr;
  decltype(&::PQerrorMessage) errorMessage = nullptr;
  decltype(&::PQsetNoticeProcessor) setNoticeProcessor = nullptr;
  decltype(&::PQexec) exec = nullptr;
  decltype(&::PQexecParams) execParams = nullptr;
  decltype(&::PQresultStatus) resultStatus = nullptr;
  decltype(&::PQclear) clear = nullptr;
  decltype(&::PQntuples) ntuples = nullptr;
  decltype(&::PQgetisnull) getisnull = nullptr;
  decltype(&::PQgetvalue) getvalue = nullptr;
  decltype(&::PQgetlength) getlength = nullptr;
  decltype(&::PQconninfoParse) conninfoParse = nullptr;
  decltype(&::PQconninfoFree) conninfoFree = nullptr;
  decltype(&::PQfreemem) freemem = nullptr;
  QString error;  // why it could not be loaded; empty when it was
};

const Pq& pq() {
  static const Pq loaded = [] {
    Pq p;
    static QLibrary library(QStringLiteral("pq"), 5);  // libpq.so.5; never unloaded
    if (!library.load()) {
      p.error = QStringLiteral("the PostgreSQL client library cannot be loaded (%1)").arg(library.errorString());
      return p;
    }
    bool all = true;
    const auto resolve = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
      all = all && function;
    };
    resolve(p.connectdbParams, "PQconnectdbParams");
    resolve(p.status, "PQstatus");
    resolve(p.finish, "PQfinish");
    resolve(p.errorMessage, "PQerrorMessage");
    resolve(p.setNoticeProcessor, "PQsetNoticeProcessor");
    resolve(p.exec, "PQexec");
    resolve(p.execParams, "PQexecParams");
    resolve(p.resultStatus, "PQresultStatus");
    resolve(p.clear, "PQclear");
    resolve(p.ntuples, "PQntuples");
    resolve(p.getisnull, "PQgetisnull");
    resolve(p.getvalue, "PQgetvalue");
    resolve(p.getlength, "PQgetlength");
    resolve(p.conninfoParse, "PQconninfoParse");
    resolve(p.conninfoFree, "PQconninfoFree");
    resolve(p.freemem, "PQfreemem");
    if (!all) p.error = QStringLiteral("the PostgreSQL client library '%1' lacks a function this tool uses").arg(library.fileName());
    return p;
  }();
  return loaded;
}


// One step per version, as in the local database. Every statement takes the
// migration lock first, so stations that start at once migrate one by one.
const char* const kMigrations[] = {
    // 1
    "CREATE TABLE orva_records ("
    " uuid text PRIMARY KEY,"
    " at timestamptz NOT NULL,"
    " station text NOT NULL, operator text NOT NULL, tool_version text NOT NULL,"
    " serial text NOT NULL, path text NOT NULL, vendor_id integer NOT NULL, product_id integer NOT NULL,"
    " device_type text NOT NULL,"
    " firmware_before text NOT NULL, firmware_after text NOT NULL,"
    " settings_before text NOT NULL, settings_after text NOT NULL,"
    " operation text NOT NULL, result text NOT NULL, error text NOT NULL, duration_ms bigint NOT NULL,"
    " received_at timestamptz NOT NULL DEFAULT now())",
    // 2
    "ALTER TABLE orva_records ADD COLUMN file_name text NOT NULL DEFAULT '',"
    " ADD COLUMN file_size bigint NOT NULL DEFAULT 0,"
    " ADD COLUMN file_sha256 text NOT NULL DEFAULT '';"
    "CREATE INDEX orva_records_serial ON orva_records (serial, at);"
    "CREATE INDEX orva_records_at ON orva_records (at)",
};
static_assert(std::size(kMigrations) == SharedStore::kSchemaVersion);

// An arbitrary number that names the migration lock of this tool.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(4701926)";

using ResultPtr = std::unique_ptr<PGresult, void (*)(PGresult*)>;

class PqStore : public SharedStore {
 public:
  explicit PqStore(PGconn* connection) : c_(connection) {}
  ~PqStore() override { pq().finish(c_); }

  Error failure(const QString& what) const {
    // libpq's message runs over several indented lines: one line here.
    static const QRegularExpression breaks(QStringLiteral("\\s*\\n\\s*"));
    return Error(what + QString::fromUtf8(pq().errorMessage(c_)).trimmed().replace(breaks, QStringLiteral("; ")), Fault::Output);
  }

  ResultPtr run(const char* sql) { return ResultPtr(pq().exec(c_, sql), pq().clear); }

  // Runs a statement with its values as parameters, never in its text.
  ResultPtr run(const QString& sql, const QStringList& values) {
    std::vector<QByteArray> bytes;
    std::vector<const char*> pointers;
    bytes.reserve(static_cast<std::size_t>(values.size()));
    for (const QString& v : values) bytes.push_back(v.toUtf8());
    for (const QByteArray& b : bytes) pointers.push_back(b.constData());
    return ResultPtr(pq().execParams(c_, sql.toUtf8().constData(), static_cast<int>(pointers.size()), nullptr,
                                  pointers.data(), nullptr, nullptr, 0),
                     pq().clear);
  }

  static bool fine(const ResultPtr& r) {
    const ExecStatusType s = pq().resultStatus(r.get());
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }

  Status migrate() {
    const char* const where = "the shared record's schema cannot be made: ";
    if (!fine(run("BEGIN")) || !fine(run(kMigrationLock))) return failure(QString::fromLatin1(where));
    run("CREATE TABLE IF NOT EXISTS orva_schema (version integer NOT NULL)");
    int version = 0;
    {
      ResultPtr r = run("SELECT max(version) FROM orva_schema");
      if (!fine(r)) {
        const Error e = failure(QString::fromLatin1(where));
        run("ROLLBACK");
        return e;
      }
      if (pq().ntuples(r.get()) == 1 && !pq().getisnull(r.get(), 0, 0)) version = QByteArray(pq().getvalue(r.get(), 0, 0)).toInt();
    }
    if (version > kSchemaVersion) {
      run("ROLLBACK");
      return Error(QStringLiteral("the shared record is of a newer version (%1) than this tool knows (%2)")
                       .arg(version)
                       .arg(kSchemaVersion),
                   Fault::Output);
    }
    for (int v = version; v < kSchemaVersion; ++v) {
      if (!fine(run(kMigrations[v]))) {
        const Error e = failure(QString::fromLatin1(where));
        run("ROLLBACK");
        return e;
      }
    }
    if (version < kSchemaVersion) {
      run("DELETE FROM orva_schema");
      run(QStringLiteral("INSERT INTO orva_schema (version) VALUES ($1)"), {QString::number(kSchemaVersion)});
    }
    if (!fine(run("COMMIT"))) return failure(QString::fromLatin1(where));
    return {};
  }

  Status add(const std::vector<Entry>& entries) override {
    if (entries.empty()) return {};
    const QString where = QStringLiteral("cannot send the record: ");
    QStringList names, marks;
    int n = 1;
    for (const Column& c : columns()) {
      names << QString::fromLatin1(c.name);
      marks << QStringLiteral("$%1").arg(n++) + (QByteArray(c.name) == "at" ? QStringLiteral("::timestamptz") : QString());
    }
    const QString sql = QStringLiteral("INSERT INTO orva_records (%1) VALUES (%2) ON CONFLICT (uuid) DO NOTHING")
                            .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    if (!fine(run("BEGIN"))) return failure(where);
    for (const Entry& e : entries) {
      QStringList values;
      for (const Column& c : columns()) values << c.get(e);
      if (!fine(run(sql, values))) {
        const Error error = failure(where);
        run("ROLLBACK");
        return error;
      }
    }
    if (!fine(run("COMMIT"))) return failure(where);
    return {};
  }

  Result<std::vector<Entry>> find(const Filter& f) override {
    QStringList where, values;
    const auto add = [&](const QString& value, const char* condition) {
      if (value.isEmpty()) return;
      values << value;
      where << QString::fromLatin1(condition).arg(values.size());
    };
    add(f.serial, "serial = $%1");
    add(f.station, "station = $%1");
    add(f.result, "result = $%1");
    add(f.operation, "operation = $%1");
    add(f.since, "at >= $%1::timestamptz");
    add(f.until, "at <= $%1::timestamptz");
    QStringList names;
    for (const Column& c : columns())
      names << (QByteArray(c.name) == "at"
                    ? QStringLiteral("to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
                    : QString::fromLatin1(c.name));
    QString sql = QStringLiteral("SELECT %1 FROM orva_records").arg(names.join(QStringLiteral(", ")));
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY orva_records.at DESC, uuid");
    if (f.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(f.limit);
    ResultPtr r = run(sql, values);
    if (!fine(r)) return failure(QStringLiteral("cannot read the shared record: "));
    std::vector<Entry> list;
    const int rows = pq().ntuples(r.get());
    for (int row = 0; row < rows; ++row) {
      Entry e;
      int i = 0;
      for (const Column& c : columns()) {
        c.set(e, QString::fromUtf8(pq().getvalue(r.get(), row, i), pq().getlength(r.get(), row, i)));
        ++i;
      }
      list.push_back(std::move(e));
    }
    return list;
  }

  bool usable() const override { return pq().status(c_) == CONNECTION_OK; }

 private:
  PGconn* c_;
};

}  // namespace

bool sharedStoreBuilt() { return true; }

QString SharedStore::refusal(const QString& conninfo) {
  const QString refused = QStringLiteral("the shared record's connection string carries a password, which is refused: "
                                         "put it in the PostgreSQL password file (~/.pgpass, or PGPASSFILE) or a service "
                                         "file instead");
  if (!pq().error.isEmpty()) {
    // Without the client library to read it, anything that may be a
    // password is refused all the same.
    static const QRegularExpression userInfo(QStringLiteral("^[a-z]+://[^/@]*:[^/@]*@"));
    return conninfo.contains(QLatin1String("password"), Qt::CaseInsensitive) || userInfo.match(conninfo).hasMatch()
               ? refused
               : QString();
  }
  char* error = nullptr;
  PQconninfoOption* options = pq().conninfoParse(conninfo.toUtf8().constData(), &error);
  if (!options) {
    // libpq's message may quote the string, and with it a password.
    pq().freemem(error);
    return QStringLiteral("the shared record's connection string cannot be read; give it as 'host=... dbname=...' "
                          "or as postgresql://host/dbname");
  }
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    password = password || (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val);
  pq().conninfoFree(options);
  return password ? refused : QString();
}

Result<std::unique_ptr<SharedStore>> SharedStore::connect(const QString& conninfo) {
  if (!pq().error.isEmpty()) return Error(QStringLiteral("cannot reach the shared record: ") + pq().error, Fault::Output);
  if (const QString refused = refusal(conninfo); !refused.isEmpty()) return Error(refused, Fault::Input);
  const QByteArray timeout = QByteArray::number(kConnectTimeoutSeconds);
  const QByteArray info = conninfo.toUtf8();
  // The given string last: what it says wins over these defaults.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {timeout.constData(), "orva-usb", info.constData(), nullptr};
  PGconn* c = pq().connectdbParams(keywords, values, 1);
  if (!c) return Error(QStringLiteral("cannot reach the shared record: out of memory"), Fault::Output);
  auto store = std::make_unique<PqStore>(c);
  if (pq().status(c) != CONNECTION_OK) return store->failure(QStringLiteral("cannot reach the shared record: "));
  // Warnings of the server (a table already there) are not the user's business.
  pq().setNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  if (const Status migrated = store->migrate(); !migrated) return migrated.error();
  return std::unique_ptr<SharedStore>(std::move(store));
}

}  // namespace orva::record
