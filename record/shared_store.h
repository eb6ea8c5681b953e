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

class SharedStore {
 public:
  static constexpr int kSchemaVersion = 2;
  // How long a connection attempt may take when the settings name none.
  static constexpr int kConnectTimeoutSeconds = 5;

  // A connection string that carries a password is refused: the password
  // belongs in the password file or the service file. Empty when it is fine.
  static QString refusal(const QString& conninfo);

  // Connects and makes or migrates the schema. The error says where it
  // failed, never the password.
  static Result<std::unique_ptr<SharedStore>> connect(const QString& conninfo);
  virtual ~SharedStore() = default;

  // Stores the entries in one transaction; those already there are left.
  virtual Status add(const std::vector<Entry>& entries) = 0;
  virtual Result<std::vector<Entry>> find(const Filter& filter) = 0;
  // The connection is still up (not lost to a server that went away).
  virtual bool usable() const = 0;
};

// This build can reach a shared database.
bool sharedStoreBuilt();

}  // namespace orva::record
