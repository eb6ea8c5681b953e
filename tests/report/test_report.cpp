/*
 * Checks the figures, charts and HTML page made from production records. Entries built here go one
 * by one into a Figures, whose charts are then compared by label, drawn as SVG, or put together
 * into one page. All but one of the tests start from the same seven records, so their expected
 * numbers follow from that list and a change to it moves them together. The order of adding
 * matters as well as the times: the list ends with its oldest record.
 */
#include "report/figures.h"
#include "report/html.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace orva;
using orva::record::Entry;

namespace {

// Station and error are read as UTF-8, the other texts as Latin-1. The path is the same for every
// record, so a test that tells horns apart by path must set it afterwards.
Entry entry(const char* at, const char* station, const char* serial, const char* operation, const char* result,
            const char* error = "", const char* firmwareBefore = "", const char* firmwareAfter = "", qint64 ms = 1000) {
  Entry e;
  e.at = QString::fromLatin1(at);
  e.station = QString::fromUtf8(station);
  e.serial = QString::fromLatin1(serial);
  e.path = QStringLiteral("/dev/hidraw0");
  e.operation = QString::fromLatin1(operation);
  e.result = QString::fromLatin1(result);
  e.error = QString::fromUtf8(error);
  e.firmwareBefore = QString::fromLatin1(firmwareBefore);
  e.firmwareAfter = QString::fromLatin1(firmwareAfter);
  e.durationMs = ms;
  return e;
}

// A known mix: two days, two stations, a horn updated, failures of three reasons.
std::vector<Entry> mix() {
  // Failed, cancelled and differs all count as failures: indexes 2 to 5, four of the seven. B2 has
  // no firmware after in either record, so its 01.00 comes from the firmware before. Other tests
  // index into this order, so inserting a record shifts what they expect.
  return {
      entry("2026-12-01T08:00:00.000Z", "st-1", "A1", "info", "ok", "", "01.00", "01.00", 100),
      entry("2026-12-01T08:05:00.000Z", "st-1", "A1", "update", "updated", "", "01.00", "02.06", 40000),
      entry("2026-12-01T09:00:00.000Z", "st-2", "B2", "update", "failed", "the horn did not answer: no reply within 1 s", "01.00", "", 3000),
      entry("2026-12-01T09:10:00.000Z", "st-2", "B2", "update", "cancelled", "", "01.00", "", 2000),
      entry("2026-12-02T10:00:00.000Z", "st-2", "C3", "set", "failed", "the horn did not answer: no reply", "02.06", "02.06", 1000),
      entry("2026-12-02T10:30:00.000Z", "st-2", "C3", "set", "differs", "read back 9600,N,8,1", "02.06", "02.06", 1500),
      // An older record of A1 read after the newer one: A1 stays at 02.06.
      entry("2026-11-30T07:00:00.000Z", "st-1", "A1", "info", "ok", "", "00.09", "00.09", 200),
  };
}

report::Figures figuresOf(const std::vector<Entry>& entries, int latest = 50) {
  report::Figures f(latest);
  for (const Entry& e : entries) f.add(e);
  return f;
}

// A chart's values by label (the first series, or the sum of all).
QMap<QString, double> byLabel(const chart::Chart& c) {
  QMap<QString, double> m;
  // Sums all series at each label, so a chart with one series gives its plain values. The map
  // sorts by label, so a comparison through it says nothing of the chart's own order; that needs a
  // check of labels itself.
  const QList<double> sums = chart::totals(c);
  for (qsizetype i = 0; i < c.labels.size(); ++i) m[c.labels[i]] = sums[i];
  return m;
}

}  // namespace

TEST(ReportFigures, CountWhatTheRecordHolds) {
  const report::Figures f = figuresOf(mix());
  EXPECT_EQ(f.count(), 7);
  EXPECT_EQ(f.failures(), 4);
  EXPECT_EQ(f.first(), QStringLiteral("2026-11-30T07:00:00.000Z"));
  EXPECT_EQ(f.last(), QStringLiteral("2026-12-02T10:30:00.000Z"));
  EXPECT_EQ(f.stations(), (QStringList{QStringLiteral("st-1"), QStringLiteral("st-2")}));

  const chart::Chart days = f.perDay();
  EXPECT_EQ(days.labels, (QStringList{QStringLiteral("2026-11-30"), QStringLiteral("2026-12-01"), QStringLiteral("2026-12-02")}));
  QStringList results;
  for (const chart::Series& s : days.series) results << s.name;
  // Successes first, in a fixed order, whatever order they came in.
  EXPECT_EQ(results, (QStringList{QStringLiteral("ok"), QStringLiteral("updated"), QStringLiteral("differs"),
                                  QStringLiteral("cancelled"), QStringLiteral("failed")}));
  EXPECT_EQ(byLabel(days), (QMap<QString, double>{{QStringLiteral("2026-11-30"), 1}, {QStringLiteral("2026-12-01"), 4},
                                                   {QStringLiteral("2026-12-02"), 2}}));
  // Index 4 is failed because of the fixed order above. A day without a failure still has its 0,
  // which keeps the values in step with the labels.
  EXPECT_EQ(days.series[4].values, (QList<double>{0, 1, 1}));  // failed

  // A reason is the error text up to its colon, so the two errors that differ only after it count
  // together as 2. The cancelled record has no error text and goes by its result.
  const chart::Chart reasons = f.failuresByReason();
  EXPECT_EQ(reasons.kind, chart::Kind::Pareto);
  EXPECT_EQ(reasons.labels, (QStringList{QStringLiteral("the horn did not answer"), QStringLiteral("cancelled"),
                                         QStringLiteral("read back 9600,N,8,1")}));
  EXPECT_EQ(reasons.series[0].values, (QList<double>{2, 1, 1}));

  // Each horn once, at the firmware it last had.
  EXPECT_EQ(byLabel(f.firmware()), (QMap<QString, double>{{QStringLiteral("02.06"), 2}, {QStringLiteral("01.00"), 1}}));
  // For the medians that follow, an odd count takes the middle duration, 200 ms for st-1, and an
  // even count the mean of the middle two, (1500 + 2000) / 2 = 1750 ms for st-2.
  EXPECT_EQ(byLabel(f.operationsPerStation()), (QMap<QString, double>{{QStringLiteral("st-1"), 3}, {QStringLiteral("st-2"), 4}}));
  // st-1: 100, 200, 40000 ms; st-2: 1000, 1500, 2000, 3000 ms.
  EXPECT_EQ(byLabel(f.medianSecondsPerStation()), (QMap<QString, double>{{QStringLiteral("st-1"), 0.2}, {QStringLiteral("st-2"), 1.75}}));
}

// Many horns, each seen twice with the newer record read first or last,
// and a horn known by its path only: each counts once, at the firmware of
// its newer record (the horns' table grows many times on the way).
TEST(ReportFigures, EachOfManyHornsAtItsLastFirmware) {
  report::Figures f;
  const int horns = 20000;
  for (int i = 0; i < horns; ++i) {
    const QByteArray serial = QByteArray::number(i);
    Entry older = entry("2026-12-01T08:00:00.000Z", "st-1", serial.constData(), "info", "ok", "", "01.00", "01.00");
    Entry newer = entry("2026-12-01T08:00:00.001Z", "st-1", serial.constData(), "update", "updated", "", "01.00",
                        i % 4 == 0 ? "02.06" : "02.07");
    // Even horns get the older record first, odd ones the newer, so the place in the reading order
    // must not decide. The two times differ by one millisecond, so they have to be compared to
    // their last digit.
    f.add(i % 2 == 0 ? older : newer);
    f.add(i % 2 == 0 ? newer : older);
  }
  // Its serial unknown: known by where it was found, apart from a horn whose
  // serial is that text.
  Entry byPath = entry("2026-12-02T08:00:00.000Z", "st-1", "", "info", "ok", "", "00.09", "00.09");
  // Horn 7 above has the serial 7 and ends at 02.07. If serial and path shared one key, this later
  // record would move it to 00.09 and leave 14999 horns at 02.07 instead of 15000.
  byPath.path = QStringLiteral("7");
  f.add(byPath);
  EXPECT_EQ(byLabel(f.firmware()), (QMap<QString, double>{{QStringLiteral("02.06"), horns / 4},
                                                          {QStringLiteral("02.07"), horns - horns / 4},
                                                          {QStringLiteral("00.09"), 1}}));
}

TEST(ReportFigures, KeepOnlyTheNewestRecordsWhole) {
  // Newest means last added, not latest by time: with room for three, the records at 6, 5 and 4
  // remain, and the first of them has the earliest date of all.
  const report::Figures f = figuresOf(mix(), 3);
  const std::vector<Entry> latest = f.latest();
  ASSERT_EQ(latest.size(), 3u);
  EXPECT_EQ(latest[0].at, mix()[6].at);  // as read: the last read first
  EXPECT_EQ(latest[2].at, mix()[4].at);
  EXPECT_TRUE(figuresOf({}).latest().empty());
}

TEST(ReportPage, IsSelfContainedAndSaysItsFiguresInTables) {
  std::vector<Entry> entries = mix();
  // This station sorts before st-1, so it opens the title checked below. The record also raises
  // the failures to five, which gives the 40 % in the table: 2 of 5 did not answer.
  entries.push_back(entry("2026-12-02T11:00:00.000Z", "<b>\"st&3\"</b>", "D4", "info", "failed", "cannot open '<x>': denied"));
  const report::Figures f = figuresOf(entries);
  record::Filter filter;
  const QString page = QString::fromUtf8(report::htmlOf(f, filter, QStringLiteral("2026-12-18T05:00:00.000Z")));

  // Nothing that runs, nothing fetched: the only addresses are the SVG's
  // namespace names, which no browser requests.
  for (const char* never : {"<script", "<link", "<iframe", "<img", "src=", "url(", "@import", "javascript:"})
    EXPECT_FALSE(page.contains(QLatin1String(never), Qt::CaseInsensitive)) << never;
  QString addresses = page;
  addresses.remove(QStringLiteral("http://www.w3.org/2000/svg")).remove(QStringLiteral("http://www.w3.org/1999/xlink"));
  EXPECT_FALSE(addresses.contains(QStringLiteral("http:"))) << "an address outside the file";
  EXPECT_FALSE(addresses.contains(QStringLiteral("https:")));
  // Names from the record are text, never markup.
  EXPECT_FALSE(page.contains(QStringLiteral("<b>\"st&3\"</b>")));
  EXPECT_TRUE(page.contains(QStringLiteral("&lt;b&gt;&quot;st&amp;3&quot;&lt;/b&gt;")));
  EXPECT_TRUE(page.contains(QStringLiteral("cannot open &#39;&lt;x&gt;&#39;: denied")) ||
              page.contains(QStringLiteral("cannot open '&lt;x&gt;': denied")));

  EXPECT_TRUE(page.contains(QStringLiteral("<title>Production record: &lt;b&gt;")));
  EXPECT_TRUE(page.contains(QStringLiteral(", 2026-11-30 to 2026-12-02</title>")));
  // Five charts, each drawn light and dark, each with its table.
  EXPECT_EQ(page.count(QStringLiteral("<figure>")), 5);
  EXPECT_EQ(page.count(QStringLiteral("<svg")), 10);
  EXPECT_EQ(page.count(QStringLiteral("<table>")), 6);  // and the latest records'
  EXPECT_TRUE(page.contains(QStringLiteral("<tr><td>the horn did not answer</td><td class=\"n\">2</td><td class=\"n\">40 %</td></tr>")));
  EXPECT_TRUE(page.contains(QStringLiteral("@page { size: A4;")));
  EXPECT_TRUE(page.contains(QStringLiteral("prefers-color-scheme: dark")));
}

TEST(ReportPage, ChartsAreWellFormedSvg) {
  const report::Figures f = figuresOf(mix());
  for (const chart::Chart& c : {f.perDay(), f.failuresByReason(), f.firmware(), report::Figures().perDay()}) {
    SCOPED_TRACE(c.title.toStdString());
    QXmlStreamReader xml(report::svgOf(c, QSize(680, 300), chart::Palette::light()));
    int elements = 0;
    // atEnd is also true after a parse error, so malformed SVG ends the loop and shows in hasError
    // below.
    while (!xml.atEnd())
      if (xml.readNext() == QXmlStreamReader::StartElement) ++elements;
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GT(elements, 3);
  }
}

TEST(ReportPage, TitleNamesTheStationsAndThePeriodAsked) {
  const report::Figures f = figuresOf(mix());
  struct Case {
    const char* station;
    const char* since;
    const char* until;
    const char* title;
  };
  // The figures are the same in each case; only the filter changes the title. What it leaves empty
  // comes from the records: in the second case the start is the filter's day and the end that of
  // the last record. A period within one day is written as a single date.
  for (const Case& c : {Case{"", "", "", "Production record: st-1, st-2, 2026-11-30 to 2026-12-02"},
                        Case{"st-2", "2026-12-01T00:00:00.000Z", "", "Production record: st-2, 2026-12-01 to 2026-12-02"},
                        Case{"", "2026-12-02T00:00:00.000Z", "2026-12-02T23:59:59.999Z", "Production record: st-1, st-2, 2026-12-02"}}) {
    record::Filter filter;
    filter.station = QString::fromLatin1(c.station);
    filter.since = QString::fromLatin1(c.since);
    filter.until = QString::fromLatin1(c.until);
    EXPECT_EQ(report::titleOf(f, filter), QString::fromLatin1(c.title));
  }
  EXPECT_EQ(report::titleOf(report::Figures(), record::Filter{}), QStringLiteral("Production record"));
}
