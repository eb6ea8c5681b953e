// One line of the production record: an operation on one horn, what the
// horn was before and after it, and how it ended. Plain data, the same in
// the local and in the shared database; the service key is never part of it.
#pragma once

#include "base/result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace orva::record {

struct Entry {
  QString uuid;          // unique everywhere: a record sent twice is stored once
  QString at;            // when the operation ended, UTC: "2026-12-16T16:15:46.123Z"
  QString station;       // the host name, or the name the station was given; empty while it was not known
  QString operatorName;  // the OS user
  QString toolVersion;
  QString serial;        // the horn's USB serial number; empty when it has none
  QString path;          // where the platform found it
  int vendorId = 0;
  int productId = 0;
  QString deviceType;    // the type byte the device last reported, "A1"
  QString firmwareBefore, firmwareAfter;  // "01.0A"; empty when not known
  QString settingsBefore, settingsAfter;  // "address 1, 115200,N,8,1"; empty when not known
  QString operation;     // "info", "set", "update", "recover", ...
  QString result;        // "ok", "updated", "failed", "cancelled", ...
  QString error;         // why it failed, one line
  qint64 durationMs = 0;
  QString fileName;      // an update's firmware file: its name, size and SHA-256
  qint64 fileSize = 0;
  QString fileSha256;
  QString loaderName;    // an update's loader file: its name and SHA-256
  QString loaderSha256;
  QString detail;        // what was asked beyond the operation: "channel 0 on", "jump"

  // Not columns of the record, but what a database tells of it when it is
  // read back: whether this computer's record has gone to the line
  // ("sent", "unsent", "set aside", "local"), why the line refused it, and
  // when the line's database received it.
  QString sendState;
  QString sendError;
  QString receivedAt;
};

// The result of an operation begun but not yet ended: a transfer's record
// is kept so before its first report goes out.
inline constexpr const char* kPending = "pending";
// A pending record whose run ended before the operation did (killed, a
// power cut): completed so by the next run on that computer.
inline constexpr const char* kInterrupted = "interrupted";

// A column of the record: its name in both databases and its field.
struct Column {
  const char* name;
  bool integer;
  std::function<QString(const Entry&)> get;   // integers as decimal text
  std::function<void(Entry&, const QString&)> set;
};
// Every column, in the order of the table.
const std::vector<Column>& columns();

// What `history` asks for; empty fields do not filter.
struct Filter {
  QString serial, station, result, operation;
  QString since, until;  // UTC times in the record's form (see timeOf)
  qint64 limit = 0;      // 0: all
  bool simulated = false;  // also the records of simulated horns (path "sim:N")
};

// The path of a simulated horn starts so: its records are kept apart.
inline constexpr const char* kSimulatedPathPrefix = "sim:";

// What a filter asks of a column: equal to its value, or (for the time) at
// or after it, at or before it. The records of simulated horns are left
// out apart from these (Filter::simulated).
struct Condition {
  const char* column;
  const char* comparison;  // "=", ">=", "<="
  QString value;
};
std::vector<Condition> conditionsOf(const Filter& filter);
// The entry is one the filter lets through, as a database's query would.
bool passes(const Filter& filter, const Entry& entry);

// Each entry read, in order; returning false stops the reading.
using EntrySink = std::function<bool(const Entry&)>;
// All the entries a reading hands its sink, at once.
Result<std::vector<Entry>> collect(const std::function<Status(const EntrySink&)>& read);

// The results an operation can end with, for checking a filter.
const QStringList& knownResults();
// The results that say an operation did what it was to do: "ok", "updated",
// "unchanged", "sent", "answered".
bool succeeded(const QString& result);
// The operations recorded.
const QStringList& knownOperations();

// The record's form of a time given as "2026-12-01", "2026-12-01 10:00",
// "2026-12-01T10:00:00Z" or with an offset; a date or time without an offset
// is UTC. Empty when it is none of these.
QString timeOf(const QString& text, bool endOfDay = false);
// Now, in the record's form.
QString now();

}  // namespace orva::record
