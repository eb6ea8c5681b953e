// The History window against a record of a known mix: its rows are the
// record's (as the command line's history reads it) in the order of the
// clicked column, its filters narrow alike, its charts count the same, a
// record opens whole, and the report is saved.
#include "app/history_window.h"
#include "record/local_store.h"
#include "record/recorder.h"
#include "record/shared_store.h"
#include "tests/app/window_fixture.h"

#include <QComboBox>
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orva {
namespace {

using record::Entry;

// Three days, two stations, four horns; every third one failed; two of
// simulated horns.
struct Record {
  QTemporaryDir dir;
  QString path = dir.filePath("record.sqlite");
  Record() {
    auto store = record::LocalStore::open(path).value();
    for (int i = 0; i < 30; ++i) {
      Entry e;
      e.uuid = QStringLiteral("u%1").arg(i);
      e.at = QStringLiteral("2026-12-%1T08:%2:00.000Z").arg(10 + i % 3).arg(i, 2, 10, QLatin1Char('0'));
      e.station = i % 2 ? "bench-2" : "bench-1";
      e.serial = QStringLiteral("SN%1").arg(i % 4);
      e.path = i >= 28 ? QStringLiteral("sim:0") : QStringLiteral("/dev/hidraw0");
      e.operation = i % 5 ? "info" : "update";
      e.result = i % 3 == 0 ? "failed" : "ok";
      if (e.result == "failed") e.error = "the horn did not answer: no reply";
      e.firmwareBefore = e.firmwareAfter = i % 4 == 3 ? "02.06" : "01.00";
      e.durationMs = 100 * i;
      EXPECT_TRUE(store->add(e, record::LocalStore::Sending::Local).ok());
    }
  }
  std::vector<Entry> find(const record::Filter& f) const {
    return record::LocalStore::open(path, record::LocalStore::Access::Read).value()->find(f).value();
  }
};

// Waits until the window's reading is done: the rows ordered and every
// page of them read.
QStringList rowsOf(app::HistoryWindow& w, int column) {
  QStringList cells;
  for (int row = 0; row < w.model()->rowCount(); ++row) {
    const QModelIndex index = w.model()->index(row, column);
    w.model()->data(index, Qt::DisplayRole);  // asks for its page
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.model()->entryAt(row).has_value(); }, 5000)) << row;
    cells << w.model()->data(index, Qt::DisplayRole).toString();
  }
  return cells;
}

void settle(app::HistoryWindow& w) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.model()->ordering(); }, 5000));
}

TEST(HistoryWindow, RowsAreTheRecordsInTheClickedOrderAndFiltersNarrowThem) {
  const Record r;
  testing::RecordingDialogs dialogs;
  app::HistoryWindow w(r.path, dialogs);
  settle(w);
  struct Case {
    const char* name;
    std::function<void()> set;
    record::Filter filter;
  };
  const std::vector<Case> cases = {
      {"all", [] {}, {}},
      {"a serial", [&] { w.serial->setText("SN1"); }, {"SN1", {}, {}, {}, {}, {}, 0, false}},
      {"and a result", [&] { w.result->setCurrentIndex(w.result->findData("failed")); }, {"SN1", {}, "failed", {}, {}, {}, 0, false}},
      {"a station and simulated horns", [&] {
         w.serial->clear();
         w.result->setCurrentIndex(0);
         w.station->setText("bench-1");
         w.simulated->setChecked(true);
       }, {{}, "bench-1", {}, {}, {}, {}, 0, true}},
      {"a day", [&] {
         w.station->clear();
         w.simulated->setChecked(false);
         w.since->setText("2026-12-11");
         w.until->setText("2026-12-11");
       }, {{}, {}, {}, {}, record::timeOf("2026-12-11"), record::timeOf("2026-12-11", true), 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    w.applyFilter();
    settle(w);
    QStringList expected;
    for (const Entry& e : r.find(c.filter)) expected << e.at.left(19).replace('T', ' ');
    EXPECT_EQ(rowsOf(w, 0).join(',').toStdString(), expected.join(',').toStdString());
    EXPECT_EQ(w.status->text().toStdString(), QStringLiteral("%1 records").arg(expected.size()).toStdString());
  }
  // A click on the serial's heading: in its order, then reversed.
  w.since->clear();
  w.until->clear();
  w.applyFilter();
  settle(w);
  w.table()->sortByColumn(3, Qt::AscendingOrder);
  settle(w);
  QStringList serials = rowsOf(w, 3);
  QStringList sorted = serials;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(serials, sorted);
  w.table()->sortByColumn(3, Qt::DescendingOrder);
  settle(w);
  std::reverse(sorted.begin(), sorted.end());
  EXPECT_EQ(rowsOf(w, 3), sorted);

  // A time that is none changes nothing and says so.
  w.since->setText("last week");
  w.applyFilter();
  EXPECT_TRUE(w.status->text().contains("'last week' is no date")) << w.status->text().toStdString();
  EXPECT_EQ(w.model()->rowCount(), 28);
}

TEST(HistoryWindow, ChartsCountWhatTheRecordHolds) {
  const Record r;
  testing::RecordingDialogs dialogs;
  app::HistoryWindow w(r.path, dialogs);
  settle(w);
  w.tabs->setCurrentIndex(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.charts[0]->chart().labels.isEmpty(); }, 5000));
  const chart::Chart days = w.charts[0]->chart();
  EXPECT_EQ(days.labels, (QStringList{"2026-12-10", "2026-12-11", "2026-12-12"}));
  QList<double> perDay = chart::totals(days);
  std::map<QString, double> expected;
  int failed = 0;
  for (const Entry& e : r.find({})) {
    ++expected[e.at.left(10)];
    failed += e.result == "failed";
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(perDay[i], expected[days.labels[i]]) << i;
  const chart::Chart reasons = w.charts[1]->chart();
  ASSERT_EQ(reasons.labels, QStringList{"the horn did not answer"});
  EXPECT_EQ(reasons.series[0].values, QList<double>{double(failed)});
  EXPECT_TRUE(w.status->text().startsWith("28 records")) << w.status->text().toStdString();
}

TEST(HistoryWindow, ARecordOpensWholeAndTheReportIsSaved) {
  const Record r;
  testing::RecordingDialogs dialogs;
  app::HistoryWindow w(r.path, dialogs);
  settle(w);
  rowsOf(w, 0);
  w.showRecord(0);
  ASSERT_EQ(dialogs.records.size(), 1);
  EXPECT_TRUE(dialogs.records[0].contains("uuid: u26\n")) << dialogs.records[0].toStdString();  // the newest real horn's
  EXPECT_TRUE(dialogs.records[0].contains("duration_ms: 2600\n"));

  struct Case {
    QString path;
    bool written;
    QString why;
  };
  for (const Case& c : {Case{r.dir.filePath("report.html"), true, {}}, Case{r.path, false, "keeps the tool's record"},
                        Case{r.dir.filePath("none/report.html"), false, "cannot write"}}) {
    SCOPED_TRACE(c.path.toStdString());
    std::optional<Status> done;
    w.writeReport(c.path, [&](Status s) { done = s; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 10000));
    EXPECT_EQ(done->ok(), c.written) << done->message().toStdString();
    EXPECT_TRUE(done->message().contains(c.why)) << done->message().toStdString();
  }
  QFile page(r.dir.filePath("report.html"));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  EXPECT_TRUE(page.readAll().contains("28 records, 10 of them no success"));
}

// The line's record is a switch only where one is set up (or meant): one
// that cannot be reached, or cannot be used, is said in the status line,
// and this computer's record is read again when the switch is off.
TEST(HistoryWindow, TheLinesRecordIsASwitchWhereOneIsSetUp) {
  const Record r;
  // Nothing listens on port 1: refused at once, on every platform.
  const QString away = QStringLiteral("host=127.0.0.1 port=1 dbname=line user=orva connect_timeout=2");
  const QString unusable = QStringLiteral("the shared record's connection string carries a password");
  struct Case {
    const char* name;
    QString lineRecord, lineProblem;
    bool shown;
    QString said;  // in the status line once switched; empty: no switching
  };
  std::vector<Case> cases = {
      {"none", {}, {}, false, {}},
      {"meant but unusable", {}, unusable, true, unusable},
  };
  // The reader's thread reads the refusal: under MinGW's Qt a regular
  // expression there faulted and the program never ended.
  cases.push_back({"away", away, {}, true, record::SharedStore::connect(away).message()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingDialogs dialogs;
    app::HistoryWindow w(r.path, dialogs, nullptr, c.lineRecord, c.lineProblem);
    settle(w);
    EXPECT_EQ(w.line->isVisibleTo(&w), c.shown);
    if (c.said.isEmpty()) continue;
    w.line->setChecked(true);
    settle(w);
    EXPECT_EQ(w.status->text().toStdString(), c.said.toStdString());
    EXPECT_EQ(w.status->text().count('\n'), 0);
    EXPECT_EQ(w.model()->rowCount(), c.lineRecord.isEmpty() ? 28 : 0);
    // An unusable one is never switched to; one away is, until switched off.
    EXPECT_EQ(w.line->isChecked(), !c.lineRecord.isEmpty());
    if (w.line->isChecked()) {
      w.line->setChecked(false);
      settle(w);
      EXPECT_EQ(w.status->text().toStdString(), "28 records");
    }
    EXPECT_EQ(w.model()->rowCount(), 28);
  }
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// Ctrl+H, or the right-click menu, opens the History window over the main
// one, with "This horn" for the horn plugged in; without a record it says
// there is none.
TEST(HistoryWindow, OpensFromTheMainWindow) {
  const Record r;
  {
    testing::Window w;
    w.start();
    QTest::keyClick(w.form.get(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(w.dialogs.infos.size(), 1);
    EXPECT_TRUE(w.dialogs.infos.value(0).startsWith("No record is kept")) << w.dialogs.infos.value(0).toStdString();
    EXPECT_EQ(w.form->historyWindow(), nullptr);
  }
  testing::Window w;
  record::Settings settings;
  settings.localPath = r.path;
  w.form->setRecorder(std::make_unique<record::Recorder>(settings));
  w.start();
  QStringList menu;
  for (QAction* a : w.form->actions()) menu << a->text();
  EXPECT_TRUE(menu.contains("History... (Ctrl+H)")) << menu.join('|').toStdString();
  QTest::keyClick(w.form.get(), Qt::Key_H, Qt::ControlModifier);
  app::HistoryWindow* history = w.form->historyWindow();
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->isVisible());
  EXPECT_TRUE(history->thisHorn->isEnabled());
  history->thisHorn->click();
  EXPECT_EQ(history->serial->text(), "SIM0001");
}

}  // namespace
}  // namespace orva
