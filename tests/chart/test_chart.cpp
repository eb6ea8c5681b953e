/*
 * Checks a chart on its way from figures to output: the axis scale, the layout's rectangles, the
 * painted pixels and the SVG text. The layout tests measure what layOut() returns for a Chart,
 * without painting. The painting tests draw on a QImage or an SvgDevice inside a block of their
 * own, so that the painter has finished before the result is read back. testFont() goes into every
 * layOut() and paint() call here, which lets the geometry from one be held against the output of
 * the other. Values of zero get no bar, so the expected counts leave them out.
 */
#include "chart/chart.h"
#include "chart/svg_device.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>

using namespace orva::chart;

namespace {

QFont testFont() {
  // Sized in pixels, not points, so the text's size does not follow the screen's resolution.
  QFont f;
  f.setPixelSize(12);
  return f;
}

// A bar's height per unit of value: the same for every bar of a chart.
double heightPerUnit(const Bar& b, Kind kind) {
  // Bars of Kind::Bars lie on their side, so their width carries the value; the other kinds stand
  // up. The division needs a value other than 0, which holds because such values have no bar.
  return (kind == Kind::Bars ? b.rect.width() : b.rect.height()) / b.value;
}

}  // namespace

TEST(ChartScale, StepsAreOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double maximum, top, step;
  };
  // The top is the first multiple of the step that reaches the maximum: 7 with steps of 2 gives 8,
  // and 11 with steps of 5 gives 15. A maximum that already is a multiple stays the top, as 10
  // does. Zero, a negative number and NAN fall back to 1 and 1, so the scale never has a height of
  // nothing.
  for (const Case& c : {Case{0, 1, 1}, Case{-3, 1, 1}, Case{NAN, 1, 1}, Case{1, 1, 1}, Case{7, 8, 2}, Case{10, 10, 2},
                        Case{11, 15, 5}, Case{1234, 1500, 500}, Case{0.3, 0.3, 0.1}, Case{1e6, 1e6, 2e5}}) {
    SCOPED_TRACE(c.maximum);
    const Scale s = niceScale(c.maximum);
    // Compared to within a few units in the last place: three steps of 0.1 are not exactly 0.3 in
    // a double.
    EXPECT_DOUBLE_EQ(s.top, c.top);
    EXPECT_DOUBLE_EQ(s.step, c.step);
  }
}

TEST(ChartLayout, BarsAreAsLongAsTheirValuesAndStackWithoutGaps) {
  // The days keep the order given. Of the six values two are 0, which leaves four bars.
  Chart stacked{Kind::StackedBars, QStringLiteral("Operations per day"), QStringLiteral("operations"),
                {QStringLiteral("2026-12-01"), QStringLiteral("2026-12-02"), QStringLiteral("2026-12-03")},
                {Series{QStringLiteral("ok"), {5, 0, 2}, {}}, Series{QStringLiteral("failed"), {1, 3, 0}, {}}}};
  // Sorted by falling value: 9, 4, 2 are the labels 1, 2, 0. The plain bars below sort the same
  // way, 30, 12, 1.
  Chart pareto{Kind::Pareto, QStringLiteral("Failures by reason"), QStringLiteral("failures"),
               {QStringLiteral("silent"), QStringLiteral("refused"), QStringLiteral("cancelled")}, {Series{{}, {2, 9, 4}, {}}}};
  Chart bars{Kind::Bars, QStringLiteral("Firmware in the field"), QStringLiteral("horns"),
             {QStringLiteral("01.00"), QStringLiteral("02.05"), QStringLiteral("02.06")}, {Series{{}, {1, 30, 12}, {}}}};
  struct Case {
    const Chart& chart;
    QList<int> order;    // the labels as drawn
    int bars;            // bars drawn (values of 0 are none)
  };
  for (const Case& c : {Case{stacked, {0, 1, 2}, 4}, Case{pareto, {1, 2, 0}, 3}, Case{bars, {1, 2, 0}, 3}}) {
    SCOPED_TRACE(c.chart.title.toStdString());
    // The second area does not begin at the origin, so a layout that forgets the area's offset
    // fails there.
    for (const QRectF& area : {QRectF(0, 0, 640, 360), QRectF(10, 20, 300, 200)}) {
      const Layout l = layOut(c.chart, area, testFont());
      EXPECT_FALSE(l.empty);
      EXPECT_EQ(l.order, c.order);
      // Must stop the test on a mismatch: first() below needs at least one bar.
      ASSERT_EQ(l.bars.size(), c.bars);
      for (const Bar& b : l.bars) {
        EXPECT_NEAR(heightPerUnit(b, c.chart.kind), heightPerUnit(l.bars.first(), c.chart.kind), 1e-6);
        // Half a pixel of slack on each side of the plot.
        EXPECT_TRUE(l.plot.adjusted(-0.5, -0.5, 0.5, 0.5).contains(b.rect)) << b.label;
      }
      // Drawn in their order: along x for columns, down for rows.
      for (qsizetype i = 1; i < l.bars.size(); ++i) {
        const Bar& a = l.bars[i - 1];
        const Bar& b = l.bars[i];
        // Only a stacked chart has two bars with one label, and they must be neighbours in the
        // list. Here the first day gives 5 and then 1; the other two days have one bar each. As y
        // grows downwards, the upper bar's bottom meets the lower bar's top.
        if (a.label == b.label) {  // stacked: the next series sits right on top
          EXPECT_DOUBLE_EQ(b.rect.bottom(), a.rect.top());
          EXPECT_GT(b.series, a.series);
        } else if (c.chart.kind == Kind::Bars) EXPECT_GT(b.rect.top(), a.rect.top());
        else EXPECT_GT(b.rect.left(), a.rect.left());
      }
      for (const Text& t : l.texts) EXPECT_TRUE(area.contains(t.rect)) << t.text.toStdString();
    }
  }
}

TEST(ChartLayout, TheParetoLineRisesToTheWhole) {
  // Sorted, the values are 5, 3, 1, 1. The two ones tie, and either order gives the same line.
  const Chart c{Kind::Pareto, {}, {}, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")},
                {Series{{}, {1, 5, 3, 1}, {}}}};
  const Layout l = layOut(c, QRectF(0, 0, 400, 300), testFont());
  ASSERT_EQ(l.cumulative.size(), 4);
  // 5, 8, 9, 10 of 10: the shares 50 %, 80 %, 90 %, 100 % of the plot's height.
  const double shares[] = {0.5, 0.8, 0.9, 1.0};
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(l.cumulative[i].y(), l.plot.bottom() - shares[i] * l.plot.height(), 1e-6) << i;
  // The whole is the plot's full height, to a double's precision and not just within the 1e-6
  // above.
  EXPECT_DOUBLE_EQ(l.cumulative.last().y(), l.plot.top());
}

TEST(ChartLayout, NothingToCountSaysSo) {
  struct Case {
    const char* name;
    Chart chart;
  };
  // A series may hold fewer values than there are labels ("no values" has one label and none), and
  // a negative value or NAN counts as nothing rather than as a bar.
  for (const Case& c : {Case{"no labels", Chart{Kind::StackedBars, {}, {}, {}, {}}},
                        Case{"all zero", Chart{Kind::Pareto, {}, {}, {QStringLiteral("a")}, {Series{{}, {0}, {}}}}},
                        Case{"no values", Chart{Kind::Bars, {}, {}, {QStringLiteral("a")}, {Series{}}}},
                        Case{"negative and not a number", Chart{Kind::StackedBars, {}, {}, {QStringLiteral("a"), QStringLiteral("b")},
                                                                {Series{{}, {-4, NAN}, {}}}}}}) {
    SCOPED_TRACE(c.name);
    const Layout l = layOut(c.chart, QRectF(0, 0, 300, 200), testFont());
    EXPECT_TRUE(l.empty);
    EXPECT_TRUE(l.bars.isEmpty());
    // An empty layout still has texts, and the message is the last of them; last() needs the list
    // not to be empty.
    ASSERT_FALSE(l.texts.isEmpty());
    EXPECT_EQ(l.texts.last().text, QStringLiteral("No records"));
  }
}

// Thirty days in a narrow chart: the dates that do not fit are left out,
// the others are drawn whole and never over each other.
TEST(ChartLayout, LabelsNeverOverlap) {
  Chart c{Kind::StackedBars, QStringLiteral("Operations per day"), {}, {}, {Series{QStringLiteral("ok"), {}, {}}}};
  for (int d = 1; d <= 30; ++d) {
    // The day is padded to two digits, 2026-11-01 to 2026-11-30, so each label has the same number
    // of characters.
    c.labels << QStringLiteral("2026-11-%1").arg(d, 2, 10, QLatin1Char('0'));
    c.series[0].values << d;
  }
  for (const double width : {200.0, 480.0, 1200.0}) {
    SCOPED_TRACE(width);
    const Layout l = layOut(c, QRectF(0, 0, width, 240), testFont());
    const QFontMetricsF fm(testFont());
    QList<QRectF> dates;  // as wide as the text drawn, about its centre
    // The dates are picked out by place: below the plot, but not in the legend, whose texts could
    // lie there too.
    for (const Text& t : l.texts)
      if (t.rect.top() >= l.plot.bottom() && !l.legend.intersects(t.rect)) {
        EXPECT_TRUE(c.labels.contains(t.text)) << t.text.toStdString();  // whole, never "2026-…"
        const double w = fm.horizontalAdvance(t.text);
        dates << QRectF(t.rect.center().x() - w / 2, t.rect.top(), w, t.rect.height());
      }
    // Without two dates the loop below would compare nothing and pass.
    EXPECT_GE(dates.size(), 2);
    // Relies on the layout listing the dates from left to right.
    for (qsizetype i = 1; i < dates.size(); ++i) EXPECT_LT(dates[i - 1].right(), dates[i].left());
  }
}

TEST(ChartPaint, EachBarHasItsSeriesColour) {
  const Palette palette = Palette::light();
  // The first series has no colour of its own and takes the palette's; the second brings red,
  // which must win over the palette.
  const Chart c{Kind::StackedBars, {}, {}, {QStringLiteral("a"), QStringLiteral("b")},
                {Series{QStringLiteral("ok"), {4, 2}, {}}, Series{QStringLiteral("failed"), {2, 2}, QColor(Qt::red)}}};
  QImage image(400, 300, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    paint(p, c, QRectF(0, 0, 400, 300), testFont(), palette);
  }
  // paint() does not hand out its layout, so it is computed again from the same chart, area and
  // font to learn where the bars went.
  const Layout l = layOut(c, QRectF(0, 0, 400, 300), testFont());
  ASSERT_EQ(l.bars.size(), 4);
  for (const Bar& b : l.bars)
    EXPECT_EQ(QColor(image.pixel(b.rect.center().toPoint())), b.series == 0 ? palette.series[0] : QColor(Qt::red)) << b.label;
  // A corner outside the plot shows that the background was filled. QColor drops the pixel's
  // alpha, so a spot left transparent would read as black.
  EXPECT_EQ(QColor(image.pixel(2, 2)), palette.background);
}

namespace {

struct SvgElement {
  QString name;
  QXmlStreamAttributes attributes;
  QString text;
};

// Flattens the document into its elements in the order of their start tags. An element gets only
// the text before its first child: in <g>x<rect/>y</g> the x goes to g and the y to nobody, since
// by then rect is the last one in the list.
std::vector<SvgElement> elementsOf(const QByteArray& svg) {
  std::vector<SvgElement> all;
  QXmlStreamReader xml(svg);
  // Held as indices, because push_back may move the elements in memory.
  std::vector<std::size_t> open;  // the elements the reader is inside of
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      open.push_back(all.size());
      all.push_back({xml.name().toString(), xml.attributes(), {}});
    } else if (token == QXmlStreamReader::EndElement) open.pop_back();
    else if (token == QXmlStreamReader::Characters && !open.empty() && open.back() + 1 == all.size())
      all.back().text += xml.text();
  }
  // Malformed XML also ends the loop above, so the error has to be asked for here.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return all;
}

}  // namespace

TEST(ChartSvg, WritesWhatIsPainted) {
  SvgDevice svg(QSize(200, 100), QStringLiteral("a <test> & more"));
  {
    QPainter p(&svg);
    p.fillRect(QRectF(10, 20, 30, 40), QColor(0x12, 0x34, 0x56));
    p.translate(100, 0);
    p.fillRect(QRectF(1, 2, 3, 4), QColor(0, 0, 0, 128));
    p.setPen(QColor(0xab, 0xcd, 0xef));
    p.drawLine(QPointF(0, 5), QPointF(10, 5));
    p.drawText(QPointF(5, 50), QStringLiteral("ok & <fine>"));
  }
  // The reader undoes the escaping, so the title and the text come back as given only if the
  // device escaped their < and &.
  const std::vector<SvgElement> e = elementsOf(svg.document());
  ASSERT_GE(e.size(), 6u);
  EXPECT_EQ(e[0].name, QStringLiteral("svg"));
  EXPECT_EQ(e[0].attributes.value(QStringLiteral("viewBox")), QStringLiteral("0 0 200 100"));
  EXPECT_EQ(e[1].name, QStringLiteral("title"));
  EXPECT_EQ(e[1].text, QStringLiteral("a <test> & more"));
  // Finds the nth element of a name, counted from 0. nth goes down only where the name matches, as
  // && stops before it otherwise. The pointer leads into e and is good as long as e is.
  const auto find = [&](const QString& name, int nth = 0) -> const SvgElement* {
    for (const SvgElement& x : e)
      if (x.name == name && nth-- == 0) return &x;
    return nullptr;
  };
  const SvgElement* first = find(QStringLiteral("rect"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->attributes.value(QStringLiteral("x")), QStringLiteral("10"));
  EXPECT_EQ(first->attributes.value(QStringLiteral("height")), QStringLiteral("40"));
  EXPECT_EQ(first->attributes.value(QStringLiteral("fill")), QStringLiteral("#123456"));
  // 1 moved by 100 is 101: the shift is in the coordinates themselves. An alpha of 128 of 255 is
  // about 0.502, so only the first three characters are compared.
  const SvgElement* moved = find(QStringLiteral("rect"), 1);  // where the translation put it, half transparent
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->attributes.value(QStringLiteral("x")), QStringLiteral("101"));
  EXPECT_EQ(moved->attributes.value(QStringLiteral("fill-opacity")).left(3), QStringLiteral("0.5"));
  const SvgElement* line = find(QStringLiteral("line"));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->attributes.value(QStringLiteral("x1")), QStringLiteral("100"));
  EXPECT_EQ(line->attributes.value(QStringLiteral("stroke")), QStringLiteral("#abcdef"));
  const SvgElement* text = find(QStringLiteral("text"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, QStringLiteral("ok & <fine>"));
  // QPainter draws text in the pen's colour, which in SVG is the text's fill and not its stroke.
  EXPECT_EQ(text->attributes.value(QStringLiteral("fill")), QStringLiteral("#abcdef"));
}

// The SVG of a chart holds each bar as a rectangle of its series' colour.
TEST(ChartSvg, HoldsEveryBarOfTheChart) {
  const Palette palette = Palette::light();
  // Each series has one 0 among its three values and so two bars. The colours differ, which lets
  // the rectangles be told apart by fill alone.
  const Chart c{Kind::StackedBars, QStringLiteral("t"), {}, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                {Series{QStringLiteral("ok"), {4, 0, 7}, QColor(0x01, 0x02, 0x03)},
                 Series{QStringLiteral("failed"), {2, 2, 0}, QColor(0x0a, 0x0b, 0x0c)}}};
  SvgDevice svg(QSize(400, 300));
  {
    QPainter p(&svg);
    paint(p, c, QRectF(0, 0, 400, 300), testFont(), palette);
  }
  int ok = 0, failed = 0;
  for (const SvgElement& x : elementsOf(svg.document())) {
    if (x.name != QStringLiteral("rect")) continue;
    // A comparison adds 1 when true; rectangles of other colours count for neither series.
    ok += x.attributes.value(QStringLiteral("fill")) == QStringLiteral("#010203");
    failed += x.attributes.value(QStringLiteral("fill")) == QStringLiteral("#0a0b0c");
  }
  EXPECT_EQ(ok, 2 + 1);      // its bars and its legend's swatch
  EXPECT_EQ(failed, 2 + 1);
}

// The SVG's bars are a group of their own, each titled with its figure
// (the tooltip a browser shows); the legend's swatches are not among them.
TEST(ChartSvg, GroupsTheBarsEachTitledWithItsFigure) {
  const Chart stacked{Kind::StackedBars, QStringLiteral("t"), QStringLiteral("operations"),
                      {QStringLiteral("2026-12-01"), QStringLiteral("2026-12-02")},
                      {Series{QStringLiteral("ok"), {4, 0}, {}}, Series{QStringLiteral("failed"), {2, 1}, {}}}};
  const Chart bars{Kind::Bars, QStringLiteral("t"), QStringLiteral("s"), {QStringLiteral("a & b"), QStringLiteral("c")},
                   {Series{{}, {0.25, 1.5}, {}}}};
  struct Case {
    const Chart& chart;
    QStringList titles;  // in the order drawn
  };
  // A named series appears in the title between label and value, an unnamed one does not. The
  // second day's "ok" is 0 and has no entry, and the plain bars come largest first, so c is ahead
  // of "a & b".
  for (const Case& c : {Case{stacked, {"2026-12-01, ok: 4", "2026-12-01, failed: 2", "2026-12-02, failed: 1"}},
                        Case{bars, {"c: 1.5", "a & b: 0.25"}}}) {
    SvgDevice svg(QSize(400, 300));
    {
      QPainter p(&svg);
      paint(p, c.chart, QRectF(0, 0, 400, 300), testFont(), Palette::light());
    }
    QStringList titles;
    QXmlStreamReader xml(svg.document());
    QStringList open;  // the elements the reader is inside of, with the group's class
    while (!xml.atEnd()) {
      const auto token = xml.readNext();
      if (token == QXmlStreamReader::StartElement) {
        open << xml.name().toString() + QLatin1Char('.') + xml.attributes().value(QStringLiteral("class")).toString();
        // Takes only the path root, g of class bars, rect, title; the bare dot means no class. The
        // document's own title is just two deep and is passed over. readElementText() also
        // consumes the title's end tag, so the entry is removed here, or the list would stay one
        // too long.
        if (open.size() == 4 && open[1] == QStringLiteral("g.bars") && open[2] == QStringLiteral("rect.") &&
            open[3] == QStringLiteral("title."))
          titles << xml.readElementText(), open.removeLast();
      } else if (token == QXmlStreamReader::EndElement) open.removeLast();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(titles, c.titles);
  }
}
