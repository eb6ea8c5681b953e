#include "record/shared_store.h"

#include "base/library_loader.h"

#include <QLibrary>
#include <QStringList>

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
  decltype(&::PQresultErrorField) resultErrorField = nullptr;
  decltype(&::PQclear) clear = nullptr;
  decltype(&::PQntuples) ntuples = nullptr;
  decltype(&::PQgetisnull) getisnull = nullptr;
  decltype(&::PQgetvalue) getvalue = nullptr;
  decltype(&::PQgetlength) getlength = nullptr;
  decltype(&::PQconninfoParse) conninfoParse = nullptr;
  decltype(&::PQconninfoFree) conninfoFree = nullptr;
  decltype(&::PQfreemem) freemem = nullptr;
  decltype(&::PQcmdTuples) cmdTuples = nullptr;
  QString error;  // why it could not be loaded; empty when it was
};

const Pq& pq() {
  static const Pq loaded = [] {
    Pq p;
#ifdef _WIN32
    static QLibrary library(QStringLiteral("libpq"));  // libpq.dll beside the programs; never unloaded
#else
    static QLibrary library(QStringLiteral("pq"), 5);  // libpq.so.5; never unloaded
#endif
    FunctionLoader resolve(library, QStringLiteral("the PostgreSQL client library"));
    resolve(p.connectdbParams, "PQconnectdbParams");
    resolve(p.status, "PQstatus");
    resolve(p.finish, "PQfinish");
    resolve(p.errorMessage, "PQerrorMessage");
    resolve(p.setNoticeProcessor, "PQsetNoticeProcessor");
    resolve(p.exec, "PQexec");
    resolve(p.execParams, "PQexecParams");
    resolve(p.resultStatus, "PQresultStatus");
    resolve(p.resultErrorField, "PQresultErrorField");
    resolve(p.clear, "PQclear");
    resolve(p.ntuples, "PQntuples");
    resolve(p.getisnull, "PQgetisnull");
    resolve(p.getvalue, "PQgetvalue");
    resolve(p.getlength, "PQgetlength");
    resolve(p.conninfoParse, "PQconninfoParse");
    resolve(p.conninfoFree, "PQconninfoFree");
    resolve(p.freemem, "PQfreemem");
    resolve(p.cmdTuples, "PQcmdTuples");
    p.error = resolve.problem();
    return p;
  }();
  return loaded;
}


// One step per version, as in the local database. Each version only adds:
// a station of an older version goes on writing to a newer schema.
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
    // 3
    "ALTER TABLE orva_records ADD COLUMN loader_name text NOT NULL DEFAULT '',"
    " ADD COLUMN loader_sha256 text NOT NULL DEFAULT '',"
    " ADD COLUMN detail text NOT NULL DEFAULT ''",
};
static_assert(std::size(kMigrations) == SharedStore::kSchemaVersion);

// An arbitrary number that names the migration lock of this tool.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(4701926)";

// The server's error classes that are about one row's data (22: data
// exception, such as a text the database's encoding cannot hold; 23: an
// integrity constraint): that row is set aside, the others go on.
bool aboutTheRow(const QByteArray& sqlState) { return sqlState.startsWith("22") || sqlState.startsWith("23"); }

using ResultPtr = std::unique_ptr<PGresult, void (*)(PGresult*)>;

// libpq's message runs over several indented lines: one line here.
// (Written by hand, as the other texts of this file: the connection is
// made on whatever thread asks, and MinGW's Qt has been seen to fault in
// a regular expression's JIT code on threads other than the main one.)
QString oneLine(const char* text) {
  QStringList lines;
  for (const QString& line : QString::fromUtf8(text ? text : "").split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) lines << trimmed;
  }
  return lines.join(QStringLiteral("; "));
}

// Whether the text starting at "at" is name, ignoring case, a '-' in it
// standing for any '_' of the name ("statement-timeout").
bool namedAt(const QString& text, qsizetype at, QLatin1StringView name) {
  if (at + name.size() > text.size()) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar t = text[at + i].toLower();
    const char n = name[i].toLatin1();
    if (!(t == QLatin1Char(n) || (n == '_' && t == QLatin1Char('-')))) return false;
  }
  return true;
}

// Whether PostgreSQL options (PGOPTIONS' form) set the server setting name:
// "-c name=...", "-cname = ...", "--name=...", each at the start or after a
// blank.
bool optionSet(const QString& options, QLatin1StringView name) {
  for (qsizetype i = 0; i < options.size(); ++i) {
    if (i > 0 && !options[i - 1].isSpace()) continue;
    qsizetype at = -1;
    if (options.mid(i, 2).compare(QLatin1String("-c"), Qt::CaseInsensitive) == 0) {
      at = i + 2;
      while (at < options.size() && options[at].isSpace()) ++at;
    } else if (options.mid(i, 2) == QLatin1String("--")) {
      at = i + 2;
    }
    if (at < 0 || !namedAt(options, at, name)) continue;
    qsizetype after = at + name.size();
    while (after < options.size() && options[after].isSpace()) ++after;
    if (after < options.size() && options[after] == QLatin1Char('=')) return true;
  }
  return false;
}

// Whether a connection URI carries a password in its user part:
// "postgresql://user:secret@host". stops: the characters that end the user
// part before an '@' ("/@" or "/@?").
bool uriPassword(const QString& conninfo, QLatin1StringView stops, bool anyCaseScheme) {
  qsizetype i = 0;
  while (i < conninfo.size() &&
         ((conninfo[i] >= QLatin1Char('a') && conninfo[i] <= QLatin1Char('z')) ||
          (anyCaseScheme && conninfo[i] >= QLatin1Char('A') && conninfo[i] <= QLatin1Char('Z'))))
    ++i;
  if (i == 0 || conninfo.mid(i, 3) != QLatin1String("://")) return false;
  bool colon = false;
  for (i += 3; i < conninfo.size(); ++i) {
    const QChar c = conninfo[i];
    if (c == QLatin1Char('@')) return colon;
    if (stops.contains(c)) return false;
    if (c == QLatin1Char(':')) colon = true;
  }
  return false;
}

class PqStore : public SharedStore {
 public:
  explicit PqStore(PGconn* connection) : c_(connection) {}
  ~PqStore() override { pq().finish(c_); }

  Error failure(const QString& what) const { return Error(what + oneLine(pq().errorMessage(c_)), Fault::Output); }
  // The failure of one statement: the server's own message for it.
  Error failure(const QString& what, const ResultPtr& r) const {
    const char* primary = r ? pq().resultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return primary ? Error(what + oneLine(primary), Fault::Output) : failure(what);
  }
  static QByteArray sqlState(const ResultPtr& r) {
    const char* state = r ? pq().resultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    return QByteArray(state ? state : "");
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

  // The schema's version, read without a lock or a write: 0 when there is
  // no schema yet.
  Result<int> version() {
    ResultPtr r = run("SELECT max(version) FROM orva_schema");
    if (!fine(r)) {
      if (sqlState(r) == "42P01") return 0;  // undefined table
      return failure(QStringLiteral("cannot read the shared record's schema: "), r);
    }
    if (pq().ntuples(r.get()) == 1 && !pq().getisnull(r.get(), 0, 0)) return QByteArray(pq().getvalue(r.get(), 0, 0)).toInt();
    return 0;
  }

  Status prepare() {
    const Result<int> found = version();
    if (!found) return found.error();
    if (*found >= kSchemaVersion) return {};
    // Behind: made or migrated here, one station at a time. A station whose
    // role may only insert and select says so with the server's reason.
    const QString where = QStringLiteral("the shared record's schema is at version %1 and this tool needs %2, but it "
                                         "cannot be %3 with this station's role: ")
                              .arg(*found)
                              .arg(kSchemaVersion)
                              .arg(*found == 0 ? QStringLiteral("made") : QStringLiteral("migrated"));
    const auto abandon = [&](const ResultPtr& r) {
      const Error e = failure(where, r);
      run("ROLLBACK");
      return e;
    };
    if (ResultPtr r = run("BEGIN"); !fine(r)) return failure(where, r);
    if (ResultPtr r = run(kMigrationLock); !fine(r)) return abandon(r);
    if (ResultPtr r = run("CREATE TABLE IF NOT EXISTS orva_schema (version integer NOT NULL)"); !fine(r)) return abandon(r);
    int now = 0;
    {
      ResultPtr r = run("SELECT max(version) FROM orva_schema");
      if (!fine(r)) return abandon(r);
      if (pq().ntuples(r.get()) == 1 && !pq().getisnull(r.get(), 0, 0)) now = QByteArray(pq().getvalue(r.get(), 0, 0)).toInt();
    }
    for (int v = now; v < kSchemaVersion; ++v)
      if (ResultPtr r = run(kMigrations[v]); !fine(r)) return abandon(r);
    if (now < kSchemaVersion) {
      if (ResultPtr r = run("DELETE FROM orva_schema"); !fine(r)) return abandon(r);
      if (ResultPtr r = run(QStringLiteral("INSERT INTO orva_schema (version) VALUES ($1)"), {QString::number(kSchemaVersion)});
          !fine(r))
        return abandon(r);
    }
    if (ResultPtr r = run("COMMIT"); !fine(r)) return failure(where, r);
    return {};
  }

  Result<Added> add(const std::vector<Entry>& entries) override {
    Added added;
    std::vector<Refused>& refused = added.refused;
    if (entries.empty()) return added;
    const QString where = QStringLiteral("cannot send the record: ");
    QStringList names, marks;
    int n = 1;
    for (const Column& c : columns()) {
      names << QString::fromLatin1(c.name);
      marks << QStringLiteral("$%1").arg(n++) + (QByteArray(c.name) == "at" ? QStringLiteral("::timestamptz") : QString());
    }
    const QString sql = QStringLiteral("INSERT INTO orva_records (%1) VALUES (%2) ON CONFLICT (uuid) DO NOTHING")
                            .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    if (ResultPtr r = run("BEGIN"); !fine(r)) return failure(where, r);
    for (const Entry& e : entries) {
      QStringList values;
      for (const Column& c : columns()) values << c.get(e);
      if (ResultPtr r = run("SAVEPOINT orva_entry"); !fine(r)) {
        const Error error = failure(where, r);
        run("ROLLBACK");
        return error;
      }
      ResultPtr inserted = run(sql, values);
      if (fine(inserted)) {
        // No row inserted: the uuid was there (ON CONFLICT DO NOTHING).
        if (qstrcmp(pq().cmdTuples(inserted.get()), "0") == 0) ++added.already;
        run("RELEASE SAVEPOINT orva_entry");
        continue;
      }
      if (aboutTheRow(sqlState(inserted)) && fine(run("ROLLBACK TO SAVEPOINT orva_entry"))) {
        refused.push_back({e.uuid, failure(QString(), inserted).message()});
        continue;
      }
      const Error error = failure(where, inserted);
      run("ROLLBACK");
      return error;
    }
    if (ResultPtr r = run("COMMIT"); !fine(r)) return failure(where, r);
    return added;
  }

  Status find(const Filter& f, const EntrySink& sink) override {
    QStringList where, values;
    for (const Condition& c : conditionsOf(f)) {
      values << c.value;
      // The time is a timestamptz here, given in the record's text form.
      where << QStringLiteral("%1 %2 $%3%4")
                   .arg(QLatin1String(c.column), QLatin1String(c.comparison))
                   .arg(values.size())
                   .arg(qstrcmp(c.column, "at") == 0 ? QStringLiteral("::timestamptz") : QString());
    }
    if (!f.simulated) {
      values << QString::fromLatin1(kSimulatedPathPrefix);
      where << QStringLiteral("substr(path, 1, 4) <> $%1").arg(values.size());
    }
    const auto utc = [](const char* column) {
      return QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')").arg(QLatin1String(column));
    };
    QStringList names;
    for (const Column& c : columns()) names << (QByteArray(c.name) == "at" ? utc("at") : QString::fromLatin1(c.name));
    names << utc("received_at");
    QString sql = QStringLiteral("SELECT %1 FROM orva_records").arg(names.join(QStringLiteral(", ")));
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY orva_records.at DESC, uuid");
    if (f.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(f.limit);
    // Read through a cursor, a page at a time: a whole line's history is
    // never in memory at once.
    const QString reading = QStringLiteral("cannot read the shared record: ");
    if (ResultPtr r = run("BEGIN READ ONLY"); !fine(r)) return failure(reading, r);
    const auto abandon = [&](const ResultPtr& r) {
      const Error e = failure(reading, r);
      run("ROLLBACK");
      return e;
    };
    if (ResultPtr r = run(QStringLiteral("DECLARE orva_history NO SCROLL CURSOR FOR ") + sql, values); !fine(r)) return abandon(r);
    const int n = static_cast<int>(columns().size());
    for (;;) {
      ResultPtr r = run("FETCH 2000 FROM orva_history");
      if (!fine(r)) return abandon(r);
      const int rows = pq().ntuples(r.get());
      for (int row = 0; row < rows; ++row) {
        Entry e;
        int i = 0;
        for (const Column& c : columns()) {
          c.set(e, QString::fromUtf8(pq().getvalue(r.get(), row, i), pq().getlength(r.get(), row, i)));
          ++i;
        }
        e.receivedAt = QString::fromUtf8(pq().getvalue(r.get(), row, n), pq().getlength(r.get(), row, n));
        if (!sink(e)) {
          run("ROLLBACK");
          return {};
        }
      }
      if (rows == 0) break;
    }
    run("COMMIT");
    return {};
  }

  bool usable() const override { return pq().status(c_) == CONNECTION_OK; }

 private:
  PGconn* c_;
};

// The server options of a connection: the connection string's own (else
// PGOPTIONS, which libpq would have taken), with each of the bounds that
// they do not set themselves added ("-c name=value", or "--name=value"
// with the name's underscores as dashes).
QString boundedOptions(const QString& conninfo) {
  QString own;
  if (PQconninfoOption* parsed = pq().conninfoParse(conninfo.toUtf8().constData(), nullptr)) {
    for (PQconninfoOption* o = parsed; o->keyword; ++o)
      if (qstrcmp(o->keyword, "options") == 0 && o->val) own = QString::fromUtf8(o->val);
    pq().conninfoFree(parsed);
  }
  if (own.trimmed().isEmpty()) own = qEnvironmentVariable("PGOPTIONS");
  const std::pair<const char*, int> bounds[] = {
      {"statement_timeout", SharedStore::kStatementTimeoutMs},
      {"lock_timeout", SharedStore::kStatementTimeoutMs},
      {"idle_in_transaction_session_timeout", SharedStore::kStatementTimeoutMs * 10},
  };
  QStringList options;
  if (!own.trimmed().isEmpty()) options << own.trimmed();
  for (const auto& [name, ms] : bounds) {
    if (!optionSet(own, QLatin1StringView(name))) options << QStringLiteral("-c %1=%2").arg(QLatin1String(name)).arg(ms);
  }
  return options.join(QLatin1Char(' '));
}

}  // namespace

bool sharedStoreBuilt() { return true; }

Status SharedStore::acceptable(const QString& conninfo, bool quick) {
  const Error refused(QStringLiteral("the shared record's connection string carries a password, which is refused: "
                                         "put it in the PostgreSQL password file (%1, or PGPASSFILE) or a service "
                                         "file instead")
                                   .arg(kPasswordFilePlace),
                      Fault::Input);
  if (quick) {
    // A password is named by its keyword (also as a URI's parameter, which
    // may be percent-escaped) or stands after a colon in a URI's user part.
    if (!conninfo.contains(QLatin1String("password"), Qt::CaseInsensitive) && !conninfo.contains(QLatin1Char('%')) &&
        !uriPassword(conninfo.trimmed(), QLatin1StringView("/@?"), true))
      return {};
  }
  if (!pq().error.isEmpty()) {
    // Without the client library to read it, anything that may be a
    // password is refused all the same.
    return conninfo.contains(QLatin1String("password"), Qt::CaseInsensitive) ||
                   uriPassword(conninfo, QLatin1StringView("/@"), false)
               ? Status(refused)
               : Status();
  }
  char* error = nullptr;
  PQconninfoOption* options = pq().conninfoParse(conninfo.toUtf8().constData(), &error);
  if (!options) {
    // libpq's message may quote the string, and with it a password.
    pq().freemem(error);
    return Error(QStringLiteral("the shared record's connection string cannot be read; give it as 'host=... dbname=...' "
                                "or as postgresql://host/dbname"),
                 Fault::Input);
  }
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    // The key's password of a TLS client certificate is a secret too.
    password = password || ((qstrcmp(o->keyword, "password") == 0 || qstrcmp(o->keyword, "sslpassword") == 0) && o->val &&
                            *o->val);
  pq().conninfoFree(options);
  return password ? Status(refused) : Status();
}

Result<std::unique_ptr<SharedStore>> SharedStore::connect(const QString& conninfo) {
  if (!pq().error.isEmpty()) return Error(QStringLiteral("cannot reach the shared record: ") + pq().error, Fault::Output);
  if (const Status accepted = acceptable(conninfo); !accepted) return accepted.error();
  const QByteArray timeout = QByteArray::number(kConnectTimeoutSeconds);
  const QByteArray options = boundedOptions(conninfo).toUtf8();
  const QByteArray info = conninfo.toUtf8();
  // The given string after these defaults: what it says wins over them.
  // Its options are given again after it, with the bounds it leaves open
  // added. The record's texts are UTF-8 whatever the station's locale
  // says: the server converts them to the database's encoding, or refuses
  // the row.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", "options", "client_encoding", nullptr};
  const char* values[] = {timeout.constData(), "orva-usb", info.constData(), options.constData(), "UTF8", nullptr};
  PGconn* c = pq().connectdbParams(keywords, values, 1);
  if (!c) return Error(QStringLiteral("cannot reach the shared record: out of memory"), Fault::Output);
  auto store = std::make_unique<PqStore>(c);
  if (pq().status(c) != CONNECTION_OK) return store->failure(QStringLiteral("cannot reach the shared record: "));
  // Warnings of the server (a table already there) are not the user's business.
  pq().setNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  if (const Status prepared = store->prepare(); !prepared) return prepared.error();
  return std::unique_ptr<SharedStore>(std::move(store));
}

}  // namespace orva::record
