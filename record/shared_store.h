// The record a line of stations shares: a PostgreSQL database, reached
// through libpq. The credentials come from PostgreSQL's own places (the
// password file, the service file, the environment), never from the
// connection string the tool is given. Every entry is stored once however
// often it is sent (its uuid is the key), so a station that sends again
// after an interruption makes no duplicate.
#pragma once

#include "base/result.h"
#include "record/entry.h"

#include <QString>

#include <memory>
#include <vector>

namespace orva::record {

// Where libpq looks for the passwords on this platform.
#ifdef _WIN32
inline const QString kPasswordFilePlace = QStringLiteral("%APPDATA%\\postgresql\\pgpass.conf");
#else
inline const QString kPasswordFilePlace = QStringLiteral("~/.pgpass");
#endif

class SharedStore {
 public:
  // The schema this build makes. A newer one is used as it is: its
  // versions only add columns and tables, so older stations go on writing.
  static constexpr int kSchemaVersion = 3;
  // The bounds of every wait on the server when the connection string sets
  // none (connect_timeout, and statement_timeout and lock_timeout in its
  // options): a record never holds up a horn for long.
  static constexpr int kConnectTimeoutSeconds = 3;
  static constexpr int kStatementTimeoutMs = 3000;

  // A connection string that carries a password is refused (Fault::Input):
  // the password belongs in the password file or the service file.
  // With quick, a string that cannot name a password (no "password", no
  // percent escape, no password in a URI's user part) passes without
  // loading the client library, whose reading of it (a keyword that does
  // not exist) then waits for the connection: a run that finds the line's
  // database away does not pay for loading it.
  static Status acceptable(const QString& conninfo, bool quick = false);

  // Connects, reads the schema's version and makes or migrates the schema
  // only when it is behind. The error says where it failed with the
  // server's own first error, never the password. The bounds above join
  // the connection string's own options (or PGOPTIONS): its settings (a
  // search_path) stay, and a bound it sets itself wins.
  static Result<std::unique_ptr<SharedStore>> connect(const QString& conninfo);
  virtual ~SharedStore() = default;

  // An entry the server refused (its data, not the connection): set aside
  // so that the others go on.
  struct Refused {
    QString uuid, error;
  };
  struct Added {
    std::vector<Refused> refused;
    qint64 already = 0;  // there before (sent by an earlier run): left as they were
  };
  // Stores the entries in one transaction, each on its own savepoint;
  // those already there are left. The refused ones are returned; a failure
  // of the connection or the schema fails the whole.
  virtual Result<Added> add(const std::vector<Entry>& entries) = 0;
  // The entries the filter lets through, newest first, each to the sink
  // (with the time the server received it).
  virtual Status find(const Filter& filter, const EntrySink& sink) = 0;
  Result<std::vector<Entry>> find(const Filter& filter) {
    return collect([&](const EntrySink& sink) { return find(filter, sink); });
  }
  // The connection is still up (not lost to a server that went away).
  virtual bool usable() const = 0;
};

// This build can reach a shared database.
bool sharedStoreBuilt();

}  // namespace orva::record
