// The record on this computer: a SQLite database, made and migrated here
// (its schema version is the database's user_version). Several writers at
// once (the threads of --all, the window, a command line) are safe: WAL
// journal, one short transaction per write, a busy timeout.
#pragma once

#include "base/result.h"
#include "record/entry.h"

#include <QString>

#include <memory>
#include <vector>

struct sqlite3;

namespace orva::record {

class LocalStore {
 public:
  // The schema this build writes.
  static constexpr int kSchemaVersion = 2;

  // Opens the database at path, making its folder and the database when
  // missing, and migrates an older schema. The error names the file: "the
  // record '...' cannot be opened: file is not a database".
  static Result<std::unique_ptr<LocalStore>> open(const QString& path);
  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  const QString& path() const { return path_; }

  // Keeps an entry, marked unsent when it still has to go to the shared
  // database.
  Status add(const Entry& entry, bool unsent);
  // The oldest entries still to be sent, at most limit.
  Result<std::vector<Entry>> unsent(int limit) const;
  Result<int> unsentCount() const;
  Status markSent(const std::vector<QString>& uuids);
  // The entries the filter lets through, newest first.
  Result<std::vector<Entry>> find(const Filter& filter) const;

 private:
  LocalStore(sqlite3* db, QString path);
  Status exec(const char* sql) const;
  Status migrate();
  // Ends the transaction begun; rolls it back when it cannot.
  Status commit();
  Error failure(const QString& what) const;

  sqlite3* db_;
  QString path_;
};

}  // namespace orva::record
