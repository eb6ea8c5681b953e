/*
 * Turns an entry into text for people: a row of short cells or a full listing. rowColumns() and
 * rowOf() are tied by position alone, so a column added, moved or removed in one needs the same
 * change in the other, and both must be called with the same value of shared.
 */
#include "report/rows.h"

namespace orva::report {

namespace {

QString orDash(const QString& text) { return text.isEmpty() ? QStringLiteral("--") : text; }

// Nineteen characters reach to the seconds: "2026-12-16T16:15:46.123Z" becomes "2026-12-16
// 16:15:46".
QString timeText(const QString& at) { return at.left(19).replace(QLatin1Char('T'), QLatin1Char(' ')); }

// What it held afterwards, marked when it changed.
QString changed(const QString& before, const QString& after, bool arrow) {
  // With one side unknown no change can be claimed, so the known one stands alone, or "--" if
  // neither is.
  if (before == after || before.isEmpty() || after.isEmpty()) return orDash(after.isEmpty() ? before : after);
  return arrow ? before + QStringLiteral(" -> ") + after : QStringLiteral("-> ") + after;
}

}  // namespace

const std::vector<RowColumn>& rowColumns(bool shared) {
  static const std::vector<RowColumn> local = {
      {"TIME (UTC)", "at"},      {"STATION", "station"},         {"OPERATOR", "operator"},
      {"SERIAL", "serial"},      {"OPERATION", "operation"},     {"FIRMWARE", "firmware_after"},
      {"SETTINGS", "settings_after"}, {"FILE", "file_name"},     {"RESULT", "result"},
      {"LINE", "at"}};
  // Copied from the other list, so only the last heading differs.
  static const std::vector<RowColumn> line = [] {
    std::vector<RowColumn> l = local;
    l.back() = {"RECEIVED", "at"};
    return l;
  }();
  return shared ? line : local;
}

QStringList rowOf(const record::Entry& e, bool shared) {
  return {timeText(e.at),
          e.station,
          e.operatorName,
          orDash(e.serial),
          e.operation,
          changed(e.firmwareBefore, e.firmwareAfter, true),
          // The settings before, the file's size and hash are in the whole
          // record.
          changed(e.settingsBefore, e.settingsAfter, false),
          e.fileName.isEmpty() ? orDash(e.detail) : e.fileName,
          orDash(e.result),
          shared ? timeText(e.receivedAt) : e.sendState};
}

QString wholeText(const record::Entry& e) {
  QString text;
  // These lines appear even when empty; the three after them only when set.
  for (const record::Column& c : record::columns()) text += QLatin1String(c.name) + QStringLiteral(": ") + c.get(e) + QLatin1Char('\n');
  if (!e.sendState.isEmpty()) text += QStringLiteral("sent: ") + e.sendState + QLatin1Char('\n');
  if (!e.sendError.isEmpty()) text += QStringLiteral("send_error: ") + e.sendError + QLatin1Char('\n');
  if (!e.receivedAt.isEmpty()) text += QStringLiteral("received_at: ") + e.receivedAt + QLatin1Char('\n');
  return text;
}

}  // namespace orva::report
