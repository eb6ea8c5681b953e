// The record on this computer: a SQLite database, made and migrated here
// (its schema version is the database's user_version). Several writers at
// once (the threads of --all, the window, a command line) are safe: WAL
// journal, one short transaction per write, a short busy timeout. A record
// that cannot be written at once (another program holds the file, the disk
// is full) waits in a queue file beside the database and goes in with the
// next run that can write it. A run that only adds a record may leave it
// there too (one short append instead of a database write); reading merges
// the two.
#pragma once

#include "base/result.h"
#include "record/entry.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct sqlite3;

namespace orva::record {

class Statement;

class LocalStore {
 public:
  // The schema this build writes. A newer schema is used as it is: its
  // versions only add columns and tables.
  static constexpr int kSchemaVersion = 3;

  // Whether a record still has to go to the line's database.
  enum class Sending {
    Unsent = 0,    // due for the line, not yet confirmed by it
    Sent = 1,      // the line's database has it
    SetAside = 2,  // the line's database refused it (its error is kept)
    Local = 3,     // made while no shared record was meant to be used
  };

  enum class Access { Write, Read };

  // Opens the database at path. To write: makes its folder and the
  // database (readable by its owner only) when missing, migrates an older
  // schema, takes in the records that waited in the queue file and
  // completes the pending records of runs that ended before their
  // operation did. To read: changes nothing, also on a read-only copy or a
  // full disk; a missing file reads as an empty record. The error names the
  // file: "the record '...' cannot be opened: file is not a database".
  static Result<std::unique_ptr<LocalStore>> open(const QString& path, Access access = Access::Write);
  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  const QString& path() const { return path_; }
  // The queue file of the database at path.
  static QString queuePath(const QString& path);
  // Every file that keeps the record of the database at path: the
  // database, its journal files, the queue and the line's state. None of
  // them is ever a file the tool writes something else into.
  static QStringList filesOf(const QString& path);
  // Fails (bad input) when other names one of them (also through a link, or
  // before it exists): "--trace names '...', which keeps the tool's record;
  // give the trace another file", option being "--trace".
  static Status notTheRecord(const QString& path, const QString& other, const QString& option);
  // Keeps an entry in the queue file: durable when it returns, and cheaper
  // than a write of the database, which takes it in later. The error names
  // the file.
  static Status enqueue(const QString& path, const Entry& entry, Sending sending);
  // Several at once: one append and one flush to the disk for all of them.
  static Status enqueue(const QString& path, const std::vector<Entry>& entries, Sending sending);
  // How many bytes wait in the queue file.
  static qint64 queueSize(const QString& path);
  // Whether the database at path is there and looks writable (a SQLite
  // file this user may write): a record may then wait in its queue file
  // without the database being opened.
  static bool looksWritable(const QString& path);

  // Keeps an entry; an entry of the same uuid that is still pending is
  // completed by it. A database that another writer holds longer than the
  // busy timeout fails with Fault::Device (busy), the caller queues.
  Status add(const Entry& entry, Sending sending);
  // Entries to be sent, oldest first, at most limit, after the row afterId:
  // the unsent ones, or with everything all but the pending ones.
  struct Row {
    qint64 id;
    Entry entry;
  };
  Result<std::vector<Row>> toSend(int limit, qint64 afterId, bool everything) const;
  // With station, a record kept without the station's name (made while it
  // could not be read) takes it, as the line's database did.
  Status markSent(const std::vector<QString>& uuids, const QString& station = {});
  Status setAside(const QString& uuid, const QString& error);
  // How many records wait for the line, and the time of the oldest.
  struct Backlog {
    qint64 unsent = 0, setAside = 0;
    QString oldest;
  };
  Result<Backlog> backlog() const;
  // The entries the filter lets through, newest first, each to the sink.
  Status find(const Filter& filter, const EntrySink& sink) const;
  // All of them at once (for tests and small filters).
  Result<std::vector<Entry>> find(const Filter& filter) const;
  // The entries the filter lets through in the order of one column (one of
  // columns(), ties newest first), as places to read pages of: a view of a
  // million records costs their row numbers, never the records. Those
  // still waiting in the queue file are placed among them by the same
  // order. The limit of the filter is not applied.
  struct Ordered {
    std::vector<qint64> places;  // a database row's id; -(1 + i): queued[i]
    std::vector<Entry> queued;
  };
  // With first, only the ordering's first places: what a view paints
  // while the whole of a large record is put in order.
  // stopped, asked now and then, ends a long ordering no one waits for any
  // more (it fails with Fault::Cancelled).
  Result<Ordered> order(const Filter& filter, const QString& column, bool descending, std::size_t first = 0,
                        const std::function<bool()>& stopped = {}) const;
  // The entries at places [first, first + count) of an ordering, in order;
  // a record gone from the database since is left out.
  Result<std::vector<Entry>> page(const Ordered& ordered, std::size_t first, std::size_t count) const;

  // The line's database found unreachable, remembered for the runs after
  // this one in a file beside the database at path (read by every run that
  // shares, so a run while the line is away opens nothing else): since
  // when, until when no run tries again, and why.
  struct LineDown {
    QString since, error;
    qint64 retryAtMs = 0;  // ms since the epoch
    int backoffSeconds = 0;
    // Which shared setting was found away (a digest of its connection
    // string): another one is tried at once. Empty: any.
    QString target;
  };
  static QString linePath(const QString& path);
  static Result<std::optional<LineDown>> lineDown(const QString& path);
  static Status setLineDown(const QString& path, const LineDown& down);
  static Status clearLineDown(const QString& path);

 private:
  LocalStore(sqlite3* db, QString path, Access access);
  Status exec(const char* sql) const;
  // Runs sql once for each of count items in one write transaction, bind
  // giving each its values (false: this item is left out); all or none.
  Status writeEach(const QString& sql, std::size_t count, const std::function<bool(Statement&, std::size_t)>& bind);
  Status migrate();
  Status takeQueue();
  // The queue file as the next writer will take it in: each record once,
  // newest first, a pending one of a run that is gone read as interrupted,
  // those the database holds already left out; and the uuids of the
  // database's pending records that the queue completes.
  struct QueueView {
    struct Row {
      Entry entry;
      Sending sending;
    };
    std::vector<Row> rows;
    std::set<QString> replaced;
  };
  Result<QueueView> queueView() const;
  Status settleInterrupted();
  // Ends the transaction begun; rolls it back when it cannot.
  Status commit();
  Error failure(const QString& what) const;
  QString selectList() const;

  sqlite3* db_;
  QString path_;
  Access access_;
  QStringList missingColumns_;  // of an older file opened to read
};

}  // namespace orva::record
