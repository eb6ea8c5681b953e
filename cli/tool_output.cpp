// What the horn commands print when they end: one horn's outcome, or the
// table (or JSON) of every horn of --all, then their records.
#include "cli/tool.h"

#include "base/console.h"
#include "cli/history_forms.h"
#include "cli/terminal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace orva::cli {

int Tool::reportAll(const std::vector<Horn>& horns, const QStringList& columns) {
  Cancel interrupted;
  const SignalCancel interrupts(interrupted);
  int worst = kOk;
  for (const Horn& h : horns) worst = std::max(worst, h.outcome.status());
  QString text;
  if (json_) {
    QJsonArray list;
    for (const Horn& h : horns) {
      QJsonObject o = h.outcome.shown ? h.outcome.json : QJsonObject{};
      o.insert("selector", h.selector);
      o.insert("path", h.path);
      o.insert("result", h.outcome.op.result);
      if (h.outcome.status() != kOk) o.insert("error", h.outcome.error());
      list.append(o);
    }
    text = QString::fromUtf8(QJsonDocument(QJsonObject{{"horns", list}}).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
  } else {
    std::vector<QStringList> rows;
    rows.push_back(QStringList{QStringLiteral("HORN"), QStringLiteral("DEVICE"), QStringLiteral("SERIAL")} + columns +
                   QStringList{QStringLiteral("RESULT")});
    for (const Horn& h : horns) {
      // A device's strings come from the device: shown escaped, never as
      // terminal controls.
      QStringList row{h.selector, terminalText(h.path), h.serial.isEmpty() ? QStringLiteral("--") : terminalText(h.serial)};
      for (int c = 0; c < columns.size(); ++c) row << h.outcome.row.value(c, QStringLiteral("--"));
      // The error may begin with the result's word already ("cancelled: the rest ...").
      const QString& result = h.outcome.op.result;
      const QString error = h.outcome.error();
      row << (h.outcome.status() == kOk                            ? result
              : error.startsWith(result + QStringLiteral(": ")) ? error
                                                                 : result + QStringLiteral(": ") + error);
      rows.push_back(row);
    }
    text = tableText(rows);
  }
  const Status shown = print(io_, text);
  const int lost = shown ? kOk : failure(io_, shown.error());
  for (const Horn& h : horns) {
    const QString who = QStringLiteral("horn %1 (%2): ").arg(h.selector, h.path);
    if (!h.outcome.op.warning.isEmpty()) errorLine(io_, who + QStringLiteral("warning: ") + h.outcome.op.warning);
    if (h.outcome.status() != kOk) errorLine(io_, who + h.outcome.error());
  }
  // Output that could not be written ends the command, but not its records;
  // a horn's own failure (a cancel's status among them) says more than it.
  if (const Status kept = settleRecords(&interrupted, shown && worst == kOk); !kept && shown && worst == kOk) {
    errorLine(io_, kept.message());
    worst = statusOf(kept);
  }
  return worst != kOk ? worst : lost;
}

int Tool::reportOne(const HornOutcome& outcome) {
  // The output first, then the record: the output never waits for it. From
  // here on Ctrl-C loses neither.
  Cancel interrupted;
  const SignalCancel interrupts(interrupted);
  Status shown;
  if (outcome.shown)
    shown = print(io_, json_ ? QString::fromUtf8(QJsonDocument(outcome.json).toJson(QJsonDocument::Compact)) + QLatin1Char('\n')
                             : outcome.text);
  if (!shown) {
    (void)settleRecords(&interrupted);
    if (outcome.op.ok()) return failure(io_, shown.error());
    // The horn's own failure (a cancel's status among them) is the run's.
    errorLine(io_, shown.message());
    return failure(io_, outcome.op.status.error());
  }
  if (!outcome.op.warning.isEmpty()) errorLine(io_, QStringLiteral("warning: ") + outcome.op.warning);
  const Status kept = settleRecords(&interrupted, outcome.op.ok());
  if (!outcome.op.ok()) return failure(io_, outcome.op.status.error());
  if (!kept) return failure(io_, kept.error());
  return kOk;
}

}  // namespace orva::cli
