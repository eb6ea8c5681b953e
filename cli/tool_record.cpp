// The commands on the record and around it: history (and its HTML
// report), sync, and the support bundle.
#include "cli/tool.h"

#include "base/archive.h"
#include "base/console.h"
#include "cli/history_forms.h"
#include "base/files.h"
#include "link/trace.h"
#include "ops/support.h"
#include "report/html.h"
#include "report/rows.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace orva::cli {

namespace {

// The history's table fits this many columns, its widths set by this many
// of its first rows (a longer history is never held whole).
constexpr qsizetype kHistoryWidth = 120;
constexpr std::size_t kHistorySizedBy = 10000;

}  // namespace

int Tool::report(const QStringList& words) {
  const QString& path = words[1];
  // The bundle is a file of its own: never the record nor one of its files.
  if (recorder_)
    if (const Status apart = record::LocalStore::notTheRecord(recorder_->settings().localPath, path, QStringLiteral("report"));
        !apart)
      return failure(io_, apart.error());
  // What goes over the wire while the bundle is made goes into it too.
  Trace trace;
  trace.keepInMemory();
  if (!session_.trace()) session_.setTrace(&trace);

  ops::SupportFacts f;
  f.program = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
  f.hidLibrary = controller_.libraryText();
  session_.scan();
  f.devices = session_.scanned() ? ops::devicesJson(session_) : QJsonObject{{"error", session_.scanned().message()}};
  // Each horn, asked in turn; one that cannot be asked or gives no answer
  // goes in with why.
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
    if (!session_.devices()[static_cast<std::size_t>(i)].target) continue;
    const QString selector = *selectorOf(i);
    if (!session_.selectTarget(i) || !session_.targetReady()) {
      const std::optional<TargetProblem> problem = session_.targetProblem();
      f.horns.push_back({selector, Error(problem ? ops::problemText(*problem) : ops::noHornText(), Fault::Device)});
      continue;
    }
    const HornOutcome answer = shownInfo(ops::info(session_, kWays));
    if (answer.status() == kOk && answer.shown) f.horns.push_back({selector, answer.json});
    else if (answer.op.ok()) f.horns.push_back({selector, Error(QStringLiteral("no answer to show"), Fault::Device)});
    else f.horns.push_back({selector, answer.op.status.error()});
  }
  ops::addRecordFacts(f, recorder_);
  f.trace = trace.kept();
  if (session_.trace() == &trace) session_.setTrace(nullptr);

  const std::vector<ArchiveFile> files = ops::supportFiles(f);
  if (const Status written = writeArchive(path, files); !written) return failure(io_, written.error());
  const Status shown = out(QStringLiteral("Support bundle written to '%1': %2 files; %3.\n")
                               .arg(terminalText(QDir::toNativeSeparators(path)))
                               .arg(files.size())
                               .arg(ops::answeredText(f)));
  if (!shown) return failure(io_, shown.error());
  return kOk;
}

namespace {

// Output gathered into pieces of this size: a long export is written as it
// is read, never held whole.
constexpr qsizetype kOutputChunk = 64 * 1024;

}  // namespace

int Tool::history(const QStringList&) {
  if (!recorder_) fail(Fault::Input, QStringLiteral("no record is kept (%1=off)").arg(QLatin1String(record::kLocalVariable)));
  record::Filter filter;
  // A filter given is a filter: an empty or repeated one is a mistake, not
  // "everything" or "the last one".
  const auto value = [this](const char* name) -> QString {
    const QString option = QLatin1String(name);
    if (!parser_.isSet(option)) return {};
    const QStringList values = parser_.values(option);
    if (values.size() > 1) fail(Fault::Input, QStringLiteral("--%1 is given more than once").arg(option));
    if (values.first().trimmed().isEmpty()) fail(Fault::Input, needsValueText(option));
    return values.first();
  };
  const auto oneOf = [&](const char* name, const QStringList& known) {
    const QString v = value(name);
    if (!v.isEmpty() && !known.contains(v))
      fail(Fault::Input, QStringLiteral("unknown value '%1' for --%2: use one of %3")
                             .arg(v, QLatin1String(name), known.join(QStringLiteral(", "))));
    return v;
  };
  filter.serial = value("serial");
  filter.station = value("station");
  filter.result = oneOf("result", record::knownResults());
  filter.operation = oneOf("operation", record::knownOperations());
  for (const char* name : {"since", "until"}) {
    const QString given = value(name);
    if (given.isEmpty()) continue;
    const QString t = record::timeOf(given, qstrcmp(name, "until") == 0);
    if (t.isEmpty())
      fail(Fault::Input, QStringLiteral("bad value '%1' for --%2: a date (2026-12-01) or a UTC time (2026-12-01T10:00:00Z)")
                             .arg(given, QLatin1String(name)));
    (qstrcmp(name, "since") == 0 ? filter.since : filter.until) = t;
  }
  if (const QString limit = value("limit"); !limit.isEmpty()) {
    bool ok = false;
    filter.limit = limit.toLongLong(&ok);
    if (!ok || filter.limit <= 0) fail(Fault::Input, QStringLiteral("bad value '%1' for --limit: a number of records, 1 or more").arg(limit));
  }
  filter.simulated = parser_.isSet(QStringLiteral("simulated"));
  if (json_ && parser_.isSet(QStringLiteral("csv"))) fail(Fault::Input, QStringLiteral("--json and --csv do not go together"));
  const bool shared = parser_.isSet(QStringLiteral("shared"));
  const bool csv = parser_.isSet(QStringLiteral("csv"));
  if (const QString html = value("html"); !html.isEmpty()) {
    if (csv) fail(Fault::Input, QStringLiteral("--html and --csv do not go together"));
    return historyReport(filter, shared, html);
  }

  // What is gathered goes out in pieces as the records are read; once a
  // piece cannot be written, the reading stops and the command fails with
  // why.
  QString pending;
  Status written;
  const auto flush = [&](bool all) {
    if (written && (all || pending.size() >= kOutputChunk)) {
      written = out(pending);
      pending.clear();
    }
    return written.ok();
  };
  const auto put = [&](const QString& text) {
    pending += text;
    return flush(false);
  };
  // A table a terminal of 120 columns shows whole, sized by its first rows.
  // The settings and the file give way; an error goes on its own line,
  // indented under its row and cut to the width.
  TextTable table(put, kHistoryWidth, {6, 7}, kHistorySizedBy);
  bool first = true;
  if (json_) pending += QStringLiteral("{\"records\":[");
  else if (csv) appendCsvHeading(pending, shared);
  else {
    QStringList headings;
    for (const report::RowColumn& c : report::rowColumns(shared)) headings << QLatin1String(c.heading);
    (void)table.add(headings);
  }
  const Status read = recorder_->history(filter, shared, [&](const record::Entry& e) {
    if (json_) {
      if (!first) pending += QLatin1Char(',');
      appendJson(pending, e, shared);
    } else if (csv) {
      appendCsv(pending, e, shared);
    } else {
      // Texts from a horn or a file are shown escaped: a record shown on a
      // terminal does not drive it. Why it failed goes under the row.
      QStringList row = report::rowOf(e, shared);
      for (QString& cell : row) cell = shownText(cell);
      if (!table.add(std::move(row), shownText(e.error))) return false;
    }
    first = false;
    return flush(false);
  });
  if (!written) return failure(io_, written.error());
  // What was read before a reading failed is shown, then why it failed.
  if (!json_ && !csv) (void)table.finish();
  else if (json_ && read) pending += QStringLiteral("]}\n");
  if (!flush(true)) return failure(io_, written.error());
  if (!read) return failure(io_, read.error());
  return kOk;
}

// The record's figures as one HTML page with charts, written whole or not
// at all.
int Tool::historyReport(const record::Filter& filter, bool shared, const QString& path) {
  if (const Status apart = record::LocalStore::notTheRecord(recorder_->settings().localPath, path, QStringLiteral("--html"));
      !apart)
    return failure(io_, apart.error());
  report::Figures figures;
  const Status read = recorder_->history(filter, shared, [&](const record::Entry& e) {
    figures.add(e);
    return true;
  });
  if (!read) return failure(io_, read.error());
  const QByteArray page = report::htmlOf(figures, filter, record::now());
  if (const Status written = writeFileWhole(path, page, Readers::Anyone); !written) return failure(io_, written.error());
  const Status shown =
      json_ ? out(QString::fromUtf8(QJsonDocument(QJsonObject{{"html", path}, {"records", figures.count()}, {"failures", figures.failures()}})
                                        .toJson(QJsonDocument::Compact)) +
                  QLatin1Char('\n'))
            : out(QStringLiteral("Report written to '%1': %2 record%3, %4 of them no success.\n")
                      .arg(terminalText(QDir::toNativeSeparators(path)))
                      .arg(figures.count())
                      .arg(figures.count() == 1 ? QString() : QStringLiteral("s"))
                      .arg(figures.failures()));
  return shown ? kOk : failure(io_, shown.error());
}

int Tool::sync(const QStringList&) {
  if (!recorder_) fail(Fault::Input, QStringLiteral("no record is kept (%1=off)").arg(QLatin1String(record::kLocalVariable)));
  if (parser_.isSet(QStringLiteral("status"))) {
    if (all_) fail(Fault::Input, QStringLiteral("--status and --all do not go together: --status sends nothing"));
    const Result<record::LocalStore::Backlog> backlog = recorder_->backlog();
    if (!backlog) return failure(io_, backlog.error());
    const record::LocalStore::Backlog& b = backlog.value();
    QString text;
    if (b.unsent == 0) text = QStringLiteral("No record waits to be sent to the shared record.\n");
    else
      text = QStringLiteral("%1 record%2 wait%3 to be sent to the shared record, the oldest from %4 UTC.\n")
                 .arg(b.unsent)
                 .arg(b.unsent == 1 ? QString() : QStringLiteral("s"))
                 .arg(b.unsent == 1 ? QStringLiteral("s") : QString())
                 .arg(b.oldest.left(19).replace(QLatin1Char('T'), QLatin1Char(' ')));
    if (b.setAside > 0)
      text += QStringLiteral("%1 record%2 set aside: the shared record refused %3 ('orva-usb history' shows why; "
                             "'orva-usb sync --all' offers them again).\n")
                  .arg(b.setAside)
                  .arg(b.setAside == 1 ? QStringLiteral(" is") : QStringLiteral("s are"))
                  .arg(b.setAside == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    if (const Status shown = out(text); !shown) return failure(io_, shown.error());
    return kOk;
  }
  const Result<record::Recorder::Sent> result = recorder_->sendUnsent(all_);
  if (!result) return failure(io_, result.error());
  const record::Recorder::Sent& sent = result.value();
  // Those the line's database had already (sent before, the mark here
  // lost) are not counted as sent.
  const QString text =
      sent.already == 0
          ? QStringLiteral("%1 record%2 sent to the shared record.\n").arg(sent.sent).arg(sent.sent == 1 ? QString() : QStringLiteral("s"))
          : QStringLiteral("%1 new record%2 sent to the shared record; it had %3 already.\n")
                .arg(sent.sent)
                .arg(sent.sent == 1 ? QString() : QStringLiteral("s"))
                .arg(sent.already);
  if (const Status shown = out(text); !shown) return failure(io_, shown.error());
  // Stopped midway: what went is said above, why it stopped here.
  if (sent.stopped) return failure(io_, *sent.stopped);
  if (sent.setAside > 0)
    return failure(io_, Error(QStringLiteral("the shared record refused %1 record%2, set aside here: %3")
                                  .arg(sent.setAside)
                                  .arg(sent.setAside == 1 ? QString() : QStringLiteral("s"))
                                  .arg(sent.firstRefusal),
                              Fault::Output));
  return kOk;
}

}  // namespace orva::cli
