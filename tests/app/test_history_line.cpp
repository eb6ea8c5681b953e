// The History window switched to the line's record, against a real
// PostgreSQL server of the test's own: its rows are the line's records (not
// this computer's), its filters narrow them the same way, and its charts
// count them.
#include "app/history_window.h"
#include "record/local_store.h"
#include "record/shared_store.h"
#include "tests/app/window_fixture.h"
#include "tests/record/pg_server.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace orva {
namespace {

using record::Entry;

// Builds record i with fields that vary on different cycles, so day, serial and result don't line
// up. Even i falls on 10 December and odd i on 11 December, with i as the minute: i = 3 gives
// 2026-12-11T09:03, serial SN0 and result "ok", while 0, 4 and 8 are "silent". The uuid joins
// station and i, so it stays unique as long as a station does not reuse a number.
Entry entryOf(int i, const QString& station) {
  Entry e;
  e.uuid = QStringLiteral("%1-%2").arg(station).arg(i);
  e.at = QStringLiteral("2026-12-%1T09:%2:00.000Z").arg(10 + i % 2).arg(i, 2, 10, QLatin1Char('0'));
  e.station = station;
  e.serial = QStringLiteral("SN%1").arg(i % 3);
  e.path = QStringLiteral("/dev/hidraw0");
  e.operation = QStringLiteral("info");
  e.result = i % 4 == 0 ? QStringLiteral("silent") : QStringLiteral("ok");
  e.firmwareBefore = e.firmwareAfter = QStringLiteral("01.00");
  e.durationMs = 50 * i;
  return e;
}

// Reads the first column of each row, in the order shown. Rows arrive by page, so the first data()
// call only starts the load, and the text is taken once entryAt() holds the entry.
QStringList timesOf(app::HistoryWindow& w) {
  QStringList cells;
  for (int row = 0; row < w.model()->rowCount(); ++row) {
    const QModelIndex index = w.model()->index(row, 0);
    w.model()->data(index, Qt::DisplayRole);  // asks for its page
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.model()->entryAt(row).has_value(); }, 30000)) << row;
    cells << w.model()->data(index, Qt::DisplayRole).toString();
  }
  return cells;
}

// Returns at once if no ordering is under way, so call it after the step that starts one.
void settle(app::HistoryWindow& w) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.model()->ordering(); }, 30000));
}

TEST(HistoryWindowLine, ReadsTheLinesRecordWhenSwitched) {
  START_SERVER(server);
  // libpq takes the password from the file this variable names, so it has to be set before the
  // first connection.
  qputenv("PGPASSFILE", server.passFile().toLocal8Bit());
  // This computer's record: two of its own; the line's: nine of two others.
  QTemporaryDir dir;
  const QString local = dir.filePath("record.sqlite");
  {
    auto store = record::LocalStore::open(local).value();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(store->add(entryOf(i, "here"), record::LocalStore::Sending::Local).ok());
  }
  {
    auto line = record::SharedStore::connect(server.conninfo());
    ASSERT_TRUE(line.ok()) << line.message().toStdString();
    std::vector<Entry> entries;
    // 0, 3 and 6 go to bench-b and the other six to bench-a, which gives the 9 and 3 rows expected
    // below.
    for (int i = 0; i < 9; ++i) entries.push_back(entryOf(i, i % 3 ? "bench-a" : "bench-b"));
    ASSERT_TRUE((*line)->add(entries).ok());
  }

  testing::RecordingDialogs dialogs;
  app::HistoryWindow w(local, dialogs, nullptr, server.conninfo());
  settle(w);
  EXPECT_EQ(w.model()->rowCount(), 2);
  ASSERT_TRUE(w.line->isVisibleTo(&w));
  w.line->setChecked(true);
  struct Case {
    const char* station;
    int rows;
  };
  // bench-b has to come last: the check after the loop counts on its filter still being set.
  for (const Case& c : {Case{"", 9}, Case{"bench-b", 3}}) {
    SCOPED_TRACE(c.station);
    w.station->setText(QString::fromLatin1(c.station));
    w.applyFilter();
    settle(w);
    record::Filter f;
    f.station = QString::fromLatin1(c.station);
    // A separate connection reads with the same filter, so the window's rows are checked for order
    // as well as for number.
    const std::vector<Entry> expected = record::SharedStore::connect(server.conninfo()).value()->find(f).value();
    ASSERT_EQ(static_cast<int>(expected.size()), c.rows);
    QStringList times;
    // Cuts "2026-12-11T09:03:00.000Z" to the seconds and shows it as "2026-12-11 09:03:00".
    for (const Entry& e : expected) times << e.at.left(19).replace('T', ' ');
    EXPECT_EQ(timesOf(w), times);
    EXPECT_EQ(w.status->text().toStdString(), QStringLiteral("%1 records in the line's record").arg(c.rows).toStdString());
    EXPECT_EQ(w.model()->headerData(9, Qt::Horizontal, Qt::DisplayRole).toString(), "Received");
    // The charts count the same records.
    w.tabs->setCurrentIndex(1);
    // The list's status was compared in full just above and lacks this phrase, so text left from
    // the previous pass cannot end the wait early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.status->text().contains("of them no success"); }, 30000));
    const QList<double> perDay = chart::totals(w.charts[0]->chart());
    // Only the sum is compared, so it does not matter how the records are split into days:
    // unfiltered, five on the 10th and four on the 11th make 9.
    EXPECT_EQ(std::accumulate(perDay.begin(), perDay.end(), 0.0), double(c.rows));
    // The next pass reads the list's status and rows, so the list's tab must be in front again.
    w.tabs->setCurrentIndex(0);
  }
  w.line->setChecked(false);
  settle(w);
  EXPECT_EQ(w.model()->rowCount(), 0);  // the station's filter is still set: none of "here"'s is bench-b
  w.station->clear();
  w.applyFilter();
  settle(w);
  EXPECT_EQ(w.model()->rowCount(), 2);
}

// More records in the line's record than the view reads: its rows are the
// newest ones, in the clicked column's order, and it says it holds fewer.
TEST(HistoryWindowLine, ReadsTheNewestOfALargerLinesRecord) {
  START_SERVER(server);
  qputenv("PGPASSFILE", server.passFile().toLocal8Bit());
  QTemporaryDir dir;
  std::vector<Entry> entries;
  for (int i = 0; i < 9; ++i) entries.push_back(entryOf(i, "bench-a"));
  ASSERT_TRUE(record::SharedStore::connect(server.conninfo()).value()->add(entries).ok());
  std::vector<Entry> newest = record::SharedStore::connect(server.conninfo()).value()->find({}).value();
  // The store returns the newest first, so this keeps 7, 5, 3 and 1, the four records of 11
  // December.
  newest.resize(4);
  struct Case {
    int lineRows;
    bool cut;
  };
  // A limit of 4 leaves out five of the nine records; a limit of 9 just holds them all and must
  // not count as cut.
  for (const Case& c : {Case{4, true}, Case{9, false}}) {
    SCOPED_TRACE(c.lineRows);
    app::HistoryModel model(dir.filePath("record.sqlite"), nullptr, server.conninfo(), c.lineRows);
    model.setLine(true);
    model.sort(3, Qt::AscendingOrder);  // by serial
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.ordering(); }, 30000));
    EXPECT_EQ(model.problem().toStdString(), "");
    EXPECT_EQ(model.rowCount(), c.lineRows);
    EXPECT_EQ(model.cut(), c.cut);
    if (!c.cut) continue;
    QStringList rows, expected;
    for (int row = 0; row < model.rowCount(); ++row) {
      model.data(model.index(row, 0), Qt::DisplayRole);
      ASSERT_TRUE(QTest::qWaitFor([&] { return model.entryAt(row).has_value(); }, 30000));
      rows << model.entryAt(row)->serial + QLatin1Char(' ') + model.entryAt(row)->uuid;
    }
    // The sort must be stable so that equal serials stay newest first: 7, 5, 3, 1 becomes 3 (SN0),
    // 7 and 1 (both SN1), then 5 (SN2). The uuid in each compared row shows a swap of 7 and 1,
    // which the serial alone would hide.
    std::stable_sort(newest.begin(), newest.end(), [](const Entry& a, const Entry& b) { return a.serial < b.serial; });
    for (const Entry& e : newest) expected << e.serial + QLatin1Char(' ') + e.uuid;
    EXPECT_EQ(rows, expected);
  }
}

}  // namespace
}  // namespace orva
