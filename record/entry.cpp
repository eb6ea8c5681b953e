/*
 * Maps a record entry to and from named columns held as text, and gives the rules that filters,
 * times and result words follow. The column table is the shared base: the local store walks it to
 * build its SQL, bind values, read rows and write queue lines. A filter becomes a list of
 * conditions, used both for the store's WHERE clause and for testing an entry in memory, so the
 * two select alike. Times are brought to one UTC text form, which lets both compare them as plain
 * strings.
 */
#include "record/entry.h"

#include <QDateTime>

#include <algorithm>

namespace orva::record {

namespace {

Column text(const char* name, QString Entry::*field) {
  return {name, false, [field](const Entry& e) { return e.*field; },
          [field](Entry& e, const QString& v) { e.*field = v; }};
}

// Integers travel as decimal text. Text that is no number, such as the empty string of a missing
// queue field, is stored as 0.
template <typename N>
Column number(const char* name, N Entry::*field) {
  return {name, true, [field](const Entry& e) { return QString::number(e.*field); },
          [field](Entry& e, const QString& v) { e.*field = static_cast<N>(v.toLongLong()); }};
}

// Fixed width, zero-padded and in UTC, so for four-digit years text order is time order; the
// filters and the store's sorting by time rely on that.
QString form(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")); }

}  // namespace

// The order is a contract: the store binds and reads values by position in this list, and uses the
// names as SQL columns and JSON keys.
const std::vector<Column>& columns() {
  static const std::vector<Column> list = {
      text("uuid", &Entry::uuid),
      text("at", &Entry::at),
      text("station", &Entry::station),
      text("operator", &Entry::operatorName),
      text("tool_version", &Entry::toolVersion),
      text("serial", &Entry::serial),
      text("path", &Entry::path),
      number("vendor_id", &Entry::vendorId),
      number("product_id", &Entry::productId),
      text("device_type", &Entry::deviceType),
      text("firmware_before", &Entry::firmwareBefore),
      text("firmware_after", &Entry::firmwareAfter),
      text("settings_before", &Entry::settingsBefore),
      text("settings_after", &Entry::settingsAfter),
      text("operation", &Entry::operation),
      text("result", &Entry::result),
      text("error", &Entry::error),
      number("duration_ms", &Entry::durationMs),
      text("file_name", &Entry::fileName),
      number("file_size", &Entry::fileSize),
      text("file_sha256", &Entry::fileSha256),
      text("loader_name", &Entry::loaderName),
      text("loader_sha256", &Entry::loaderSha256),
      text("detail", &Entry::detail),
  };
  return list;
}

const QStringList& knownResults() {
  static const QStringList list = {
      QStringLiteral("ok"),        QStringLiteral("updated"),   QStringLiteral("unchanged"),
      QStringLiteral("unconfirmed"), QStringLiteral("sent"),    QStringLiteral("differs"),
      QStringLiteral("cancelled"), QStringLiteral("failed"),    QStringLiteral("answered"),
      QStringLiteral("silent"),    QStringLiteral("garbled"),   QString::fromLatin1(kPending),
      QString::fromLatin1(kInterrupted)};
  return list;
}

bool succeeded(const QString& result) {
  static const QStringList list = {QStringLiteral("ok"), QStringLiteral("updated"), QStringLiteral("unchanged"),
                                   QStringLiteral("sent"), QStringLiteral("answered")};
  return list.contains(result);
}

const QStringList& knownOperations() {
  static const QStringList list = {QStringLiteral("info"),    QStringLiteral("set"),     QStringLiteral("update"),
                                   QStringLiteral("recover"), QStringLiteral("send"),    QStringLiteral("channel"),
                                   QStringLiteral("loader"),  QStringLiteral("bus-check")};
  return list;
}

// With endOfDay, "2026-12-01" becomes 2026-12-01T23:59:59.999Z, the day's last millisecond, so an
// "at or before" limit takes in the whole day; without it, 2026-12-01T00:00:00.000Z.
QString timeOf(const QString& given, bool endOfDay) {
  const QString t = given.trimmed();
  const QDate date = QDate::fromString(t, Qt::ISODate);
  if (date.isValid() && t.size() == 10) {
    const QDateTime start(date, QTime(0, 0), Qt::UTC);
    return form(endOfDay ? start.addDays(1).addMSecs(-1) : start);
  }
  QString iso = t;
  iso.replace(QLatin1Char(' '), QLatin1Char('T'));
  QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
  if (!parsed.isValid()) return {};
  // Relabels the time without shifting it: "10:00" stays 10:00 UTC whatever the computer's zone. A
  // time with an offset skips this and is converted by form(), so 10:00+02:00 becomes 08:00Z.
  if (parsed.timeSpec() == Qt::LocalTime) parsed.setTimeSpec(Qt::UTC);
  return form(parsed);
}

// The sink never stops the reading; if it fails midway, the entries gathered so far are dropped
// and only the error is returned.
Result<std::vector<Entry>> collect(const std::function<Status(const EntrySink&)>& read) {
  std::vector<Entry> list;
  if (const Status done = read([&](const Entry& e) {
        list.push_back(e);
        return true;
      });
      !done)
    return done.error();
  return list;
}

std::vector<Condition> conditionsOf(const Filter& f) {
  std::vector<Condition> conditions;
  const auto add = [&](const char* column, const char* comparison, const QString& value) {
    if (!value.isEmpty()) conditions.push_back({column, comparison, value});
  };
  add("serial", "=", f.serial);
  add("station", "=", f.station);
  add("result", "=", f.result);
  add("operation", "=", f.operation);
  add("at", ">=", f.since);
  add("at", "<=", f.until);
  return conditions;
}

// The column lookup has no check for a miss, so each name conditionsOf() uses must be in
// columns().
bool passes(const Filter& f, const Entry& e) {
  if (!f.simulated && e.path.startsWith(QLatin1String(kSimulatedPathPrefix))) return false;
  for (const Condition& c : conditionsOf(f)) {
    const auto column = std::find_if(columns().begin(), columns().end(),
                                     [&](const Column& k) { return qstrcmp(k.name, c.column) == 0; });
    const QString value = column->get(e);
    const QLatin1String comparison(c.comparison);
    // Each branch tests for the condition failing, and a comparison other than "=" or ">=" is
    // taken as "<=".
    if (comparison == QLatin1String("=") ? value != c.value
        : comparison == QLatin1String(">=") ? value < c.value
                                            : value > c.value)
      return false;
  }
  return true;
}

QString now() { return form(QDateTime::currentDateTimeUtc()); }

}  // namespace orva::record
