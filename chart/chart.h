// Charts of counted things, drawn with QPainter on any paint device: a
// widget on screen, an SVG file (SvgDevice), a PDF, an image. A chart is
// a value (labels and series of numbers); it knows nothing of where the
// numbers came from. Three kinds, the few a line's record needs:
//   StackedBars  one column per label, the series stacked in it (operations
//                per day, stacked by result)
//   Pareto       one column per label, tallest first, with the running share
//                of the whole as a line (failures by reason)
//   Bars         one row per label, longest first (firmware versions in the
//                field, operations per station)
// Where everything goes is worked out first (layOut), as a value of its own:
// the painter draws only that, and a test reads it.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace orva::chart {

enum class Kind { StackedBars, Pareto, Bars };

struct Series {
  QString name;           // "ok", "failed"; empty for a chart of one series
  QList<double> values;   // one per label; missing values count as 0
  QColor colour;          // invalid: the palette's next colour
};

struct Chart {
  Kind kind = Kind::StackedBars;
  QString title;          // "Operations per day"
  QString valueName;      // what a value counts: "operations", "s"
  QStringList labels;     // the columns' or rows' names
  QList<Series> series;   // Pareto and Bars use the first only
};

// The colours a chart is drawn in; light() for paper and light windows,
// dark() for a dark page.
struct Palette {
  QColor background, text, grid, line;
  QList<QColor> series;
  static Palette light();
  static Palette dark();
};

// One drawn bar: a label's value of one series, where it goes.
struct Bar {
  int label = 0;   // index into Chart::labels
  int series = 0;  // index into Chart::series
  double value = 0;
  QRectF rect;
};

struct Tick {
  double value = 0;
  double at = 0;  // y of a column chart's value axis, x of a bar chart's
  QString text;
};

struct Text {
  QRectF rect;
  QString text;  // as shown: elided where the name did not fit
  int flags = 0; // Qt::AlignmentFlag
};

struct Layout {
  QRectF title, plot, legend;
  QList<Text> texts;              // the title, the labels, the legend's names, the values
  QList<Tick> ticks;              // the value axis, from 0 up
  QList<Bar> bars;
  QList<int> order;               // the labels in the order drawn
  QList<QPointF> cumulative;      // Pareto: the running share, one point per column
  QList<QRectF> legendSwatches;   // one per series named in the legend
  bool empty = false;             // nothing to draw: "No records" in the plot
};

// The axis's top and steps: 1, 2 or 5 times a power of ten, so that at most
// about `steps` steps reach maximum. A maximum of 0 gives a top of 1.
struct Scale {
  double top = 1, step = 1;
};
Scale niceScale(double maximum, int steps = 5);

// The sum of every series per label (a stacked column's height).
QList<double> totals(const Chart& chart);

// Where everything goes in area, with the text in font.
Layout layOut(const Chart& chart, const QRectF& area, const QFont& font);

// Draws the chart in area: its layout, in the palette's colours.
void paint(QPainter& painter, const Chart& chart, const QRectF& area, const QFont& font, const Palette& palette);

// A value as the chart writes it: "12", "3.5", "1.2k".
QString valueText(double value);

}  // namespace orva::chart
