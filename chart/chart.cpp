/*
 * Turns a chart's labels and series into rectangles, ticks and texts, then draws them with a
 * QPainter. layOut does all the measuring and placing and touches no painter; paint calls it and
 * draws what it returns, adding only colours and, on an SVG, groups and titles. Both must use the
 * same font, or the texts no longer fit their places. The totals per label feed the order of the
 * bars, the scale and the shares of a Pareto chart, and values that are negative, infinite or NaN
 * count as zero throughout.
 */
#include "chart/chart.h"

#include "chart/svg_device.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orva::chart {

Palette Palette::light() {
  // Colours that stay apart for the common kinds of colour blindness, in the
  // order a record's results come: ok, failed, then the rest.
  return Palette{QColor(0xff, 0xff, 0xff), QColor(0x20, 0x20, 0x20), QColor(0xdd, 0xdd, 0xdd), QColor(0x20, 0x20, 0x20),
                 {QColor(0x1b, 0x9e, 0x77), QColor(0xd9, 0x5f, 0x02), QColor(0x75, 0x70, 0xb3), QColor(0xe7, 0x29, 0x8a),
                  QColor(0x66, 0xa6, 0x1e), QColor(0xe6, 0xab, 0x02), QColor(0xa6, 0x76, 0x1d), QColor(0x66, 0x66, 0x66)}};
}

// The hues come in the same order as in light(), made brighter for the dark background, so a
// series keeps its hue in either palette.
Palette Palette::dark() {
  return Palette{QColor(0x1e, 0x1e, 0x1e), QColor(0xe8, 0xe8, 0xe8), QColor(0x44, 0x44, 0x44), QColor(0xe8, 0xe8, 0xe8),
                 {QColor(0x4c, 0xc9, 0xa0), QColor(0xff, 0x8c, 0x3a), QColor(0xa3, 0x9e, 0xe6), QColor(0xf2, 0x6d, 0xb4),
                  QColor(0x9a, 0xd6, 0x4b), QColor(0xff, 0xd1, 0x3b), QColor(0xd6, 0xa6, 0x5a), QColor(0xaa, 0xaa, 0xaa)}};
}

// Picks a step of 1, 2, 5 or 10 times a power of ten, no smaller than maximum / steps, and rounds
// the top up to a whole number of steps. For a maximum of 37 in 5 steps the rough step is 7.4 and
// the power 1, so the step becomes 10 and the top 40. Zero, negative, NaN and infinite maxima give
// a default Scale.
Scale niceScale(double maximum, int steps) {
  if (!(maximum > 0) || !std::isfinite(maximum)) return {};
  steps = std::max(1, steps);
  const double rough = maximum / steps;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= rough) {
      step = m * power;
      break;
    }
  // Whole counts never get a step below 1.
  if (maximum >= 1) step = std::max(step, 1.0);
  // The small subtraction absorbs rounding: a quotient of 3.0000000001 ends the scale at 3 steps,
  // not 4.
  return Scale{std::ceil(maximum / step - 1e-9) * step, step};
}

// One sum for each label, in the order of the labels. Stacked bars add up all series, the other
// kinds read the first alone; a series shorter than the labels adds nothing to the rest.
QList<double> totals(const Chart& chart) {
  QList<double> sums(chart.labels.size(), 0.0);
  const auto& used = chart.kind == Kind::StackedBars ? chart.series : chart.series.mid(0, 1);
  for (const Series& s : used)
    for (qsizetype i = 0; i < sums.size() && i < s.values.size(); ++i)
      if (s.values[i] > 0 && std::isfinite(s.values[i])) sums[i] += s.values[i];
  return sums;
}

// Shortens a figure for the axis and the bars: 12345 becomes "12.3k", 123456 "123k", 42 stays "42"
// and 2.5 becomes "2.50". The C locale keeps the decimal point the same whatever the user's
// settings.
QString valueText(double value) {
  if (std::abs(value) >= 10000) return QLocale::c().toString(value / 1000, 'f', value >= 100000 ? 0 : 1) + QLatin1Char('k');
  if (value == std::floor(value)) return QLocale::c().toString(static_cast<qint64>(value));
  return QLocale::c().toString(value, 'f', std::abs(value) < 10 ? 2 : 1);
}

namespace {

// Applies the same filter as totals, so the segments of a stack add up to the sum the scale was
// made for.
double valueOf(const Series& s, qsizetype i) {
  return i < s.values.size() && s.values[i] > 0 && std::isfinite(s.values[i]) ? s.values[i] : 0;
}

// The labels by value, largest first; equal values keep their order.
QList<int> largestFirst(const QList<double>& values) {
  // Holds indices into values, not the values themselves, so labels and sums can both be looked up
  // through it. The comparison needs values without NaN, which totals ensures.
  QList<int> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return values[a] > values[b]; });
  return order;
}

bool legendShown(const Chart& chart) {
  return chart.kind == Kind::StackedBars &&
         std::count_if(chart.series.begin(), chart.series.end(), [](const Series& s) { return !s.name.isEmpty(); }) > 0;
}

// A bar's figure in words, whole: "2026-12-01, ok: 3" (the chart's own
// title says what it counts).
QString barText(const Chart& chart, const Bar& bar) {
  // The value is written to 12 significant digits, so 12345 is given in full here where valueText
  // would say "12.3k".
  QString text = chart.labels.value(bar.label);
  const QString series = chart.series.value(bar.series).name;
  if (!series.isEmpty()) text += QStringLiteral(", ") + series;
  return text + QStringLiteral(": ") + QString::number(bar.value, 'g', 12);
}

}  // namespace

// Cuts the area up from the outside in: title off the top, legend off the bottom, then the axis
// texts, and the plot gets what is left. The variable free is the space not yet given away, so the
// order of these steps matters.
Layout layOut(const Chart& chart, const QRectF& area, const QFont& font) {
  Layout out;
  const QFontMetricsF fm(font);
  const double line = fm.height();
  const double pad = std::ceil(line / 2);
  QRectF free = area.adjusted(pad, pad, -pad, -pad);

  if (!chart.title.isEmpty()) {
    out.title = QRectF(free.left(), free.top(), free.width(), line);
    out.texts.append({out.title, fm.elidedText(chart.title, Qt::ElideRight, free.width()), Qt::AlignLeft | Qt::AlignVCenter});
    free.setTop(out.title.bottom() + pad);
  }

  // The legend: a row of swatches with the series' names, below the plot.
  if (legendShown(chart)) {
    const double top = free.bottom() - line;
    double x = free.left();
    for (const Series& s : chart.series) {
      if (s.name.isEmpty()) continue;
      const QString name = fm.elidedText(s.name, Qt::ElideRight, free.width() / 3);
      const double width = line + pad / 2 + fm.horizontalAdvance(name);
      // The first entry is placed even if it is too wide, as x is still at the left edge.
      if (x + width > free.right() && x > free.left()) break;  // no second row: the table below says them all
      const QRectF swatch(x, top + line * 0.2, line * 0.6, line * 0.6);
      // Swatches carry no series number. paint matches them by walking the named series in this
      // same order, so both loops must skip unnamed series alike.
      out.legendSwatches.append(swatch);
      out.texts.append({QRectF(swatch.right() + pad / 2, top, fm.horizontalAdvance(name) + 1, line), name,
                        Qt::AlignLeft | Qt::AlignVCenter});
      x += width + pad * 2;
    }
    out.legend = QRectF(free.left(), top, free.width(), line);
    free.setBottom(top - pad);
  }

  const QList<double> sums = totals(chart);
  const double maximum = sums.isEmpty() ? 0 : *std::max_element(sums.begin(), sums.end());
  const double whole = std::accumulate(sums.begin(), sums.end(), 0.0);
  // Stacked bars keep the order the labels were given in; the other kinds go from largest to
  // smallest.
  out.order = chart.kind == Kind::StackedBars ? [&] {
    QList<int> o(sums.size());
    std::iota(o.begin(), o.end(), 0);
    return o;
  }()
                                              : largestFirst(sums);
  // Reached with no labels, no series or nothing but zeros. Returning here also guards the
  // divisions below: past this point n is at least 1, and scale.top and whole are above zero.
  if (!(maximum > 0)) {
    out.empty = true;
    out.plot = free;
    out.texts.append({free, QStringLiteral("No records"), Qt::AlignCenter});
    return out;
  }
  const Scale scale = niceScale(maximum);
  const int n = static_cast<int>(sums.size());

  if (chart.kind == Kind::Bars) {
    // Rows: the labels on the left, the values along the bottom.
    double labelWidth = 0;
    for (const QString& l : chart.labels) labelWidth = std::max(labelWidth, fm.horizontalAdvance(l));
    labelWidth = std::min(std::ceil(labelWidth) + 1, free.width() * 0.35);
    // Room to the right of the plot for the figure behind a bar that reaches its full length.
    const double valueRoom = fm.horizontalAdvance(valueText(maximum)) + pad;
    out.plot = QRectF(free.left() + labelWidth + pad, free.top(), 0, 0);
    out.plot.setRight(free.right() - valueRoom);
    out.plot.setBottom(free.bottom() - line - pad / 2);
    // Rows share the height but grow no taller than 1.8 text lines, and the plot then shrinks to
    // fit them. With a line of 20, a height of 300 and 4 labels, a row is 36 rather than 75 and
    // the plot 144 high, with the axis figures right below it.
    const double row = std::min(out.plot.height() / n, line * 1.8);
    out.plot.setHeight(row * n);
    // Rounding makes a quotient such as 3.9999999 count as 4, so the top tick is not lost.
    for (int k = 0; k <= static_cast<int>(std::round(scale.top / scale.step)); ++k) {
      const double v = k * scale.step;
      const double x = out.plot.left() + v / scale.top * out.plot.width();
      out.ticks.append({v, x, valueText(v)});
      const double w = fm.horizontalAdvance(valueText(v)) + 1;
      out.texts.append({QRectF(x - w / 2, out.plot.bottom() + pad / 2, w, line), valueText(v), Qt::AlignCenter});
    }
    for (int r = 0; r < n; ++r) {
      const int i = out.order[r];
      const double top = out.plot.top() + r * row;
      const double length = sums[i] / scale.top * out.plot.width();
      const QRectF rect(out.plot.left(), top + row * 0.15, length, row * 0.7);
      // A zero total still gets a bar of no length here, but no figure behind it; the column
      // charts below leave such bars out.
      out.bars.append({i, 0, sums[i], rect});
      out.texts.append({QRectF(free.left(), top, labelWidth, row),
                        fm.elidedText(chart.labels.value(i), Qt::ElideMiddle, labelWidth), Qt::AlignRight | Qt::AlignVCenter});
      if (sums[i] > 0)
        out.texts.append({QRectF(rect.right() + pad / 2, top, valueRoom, row), valueText(sums[i]),
                          Qt::AlignLeft | Qt::AlignVCenter});
    }
    return out;
  }

  // Columns: the values up the left (and the share up the right of a
  // Pareto chart), the labels along the bottom.
  double axisWidth = 0;
  for (int k = 0; k <= static_cast<int>(std::round(scale.top / scale.step)); ++k)
    axisWidth = std::max(axisWidth, fm.horizontalAdvance(valueText(k * scale.step)));
  const double shareWidth = chart.kind == Kind::Pareto ? fm.horizontalAdvance(QStringLiteral("100 %")) + pad : 0;
  // Half a line is kept free above the plot, because the top tick's figure is centred on its line
  // and reaches that far up.
  out.plot = QRectF(free.left() + std::ceil(axisWidth) + pad, free.top() + line / 2, 0, 0);
  out.plot.setRight(free.right() - shareWidth);
  out.plot.setBottom(free.bottom() - line - pad / 2);
  // Screen y grows downwards, so zero lies on the plot's bottom edge. The plot is captured by
  // reference: its edges must be set before the first call.
  const auto yOf = [&](double v) { return out.plot.bottom() - v / scale.top * out.plot.height(); };
  for (int k = 0; k <= static_cast<int>(std::round(scale.top / scale.step)); ++k) {
    const double v = k * scale.step;
    out.ticks.append({v, yOf(v), valueText(v)});
    out.texts.append({QRectF(free.left(), yOf(v) - line / 2, std::ceil(axisWidth), line), valueText(v),
                      Qt::AlignRight | Qt::AlignVCenter});
  }
  // The share axis spans the plot's full height whatever the value scale says, so 100 % is the top
  // edge, not the top of the tallest column.
  if (chart.kind == Kind::Pareto)
    for (const int percent : {0, 50, 100}) {
      const double y = out.plot.bottom() - percent / 100.0 * out.plot.height();
      out.texts.append({QRectF(out.plot.right() + pad / 2, y - line / 2, shareWidth, line),
                        QStringLiteral("%1 %").arg(percent), Qt::AlignLeft | Qt::AlignVCenter});
    }

  const double slot = out.plot.width() / n;
  // Every label where they fit; where they do not, every k-th, each whole
  // up to about 16 characters (a date fits) and shortened beyond.
  double widest = 0;
  for (const QString& l : chart.labels) widest = std::max(widest, fm.horizontalAdvance(l));
  const double labelWidth = std::min(widest, fm.averageCharWidth() * 16.0);
  // With a label width of 55, a pad of 10 and slots 20 wide, 65 / 20 rounds up to 4, so every
  // fourth column is labelled.
  const int every = std::max(1, static_cast<int>(std::ceil((labelWidth + pad) / slot)));
  double running = 0;
  for (int c = 0; c < n; ++c) {
    const int i = out.order[c];
    const double left = out.plot.left() + c * slot + slot * 0.15;
    double base = 0;
    const qsizetype stacked = chart.kind == Kind::StackedBars ? chart.series.size() : std::min<qsizetype>(1, chart.series.size());
    for (qsizetype s = 0; s < stacked; ++s) {
      const double v = valueOf(chart.series[s], i);
      if (v <= 0) continue;
      // Each segment starts where the last one ended: values 3 and 2 give bars from 0 to 3 and
      // from 3 to 5.
      out.bars.append({i, static_cast<int>(s), v, QRectF(QPointF(left, yOf(base + v)), QPointF(left + slot * 0.7, yOf(base)))});
      base += v;
    }
    if (c % every == 0) {
      // A label is centred on its own column but may spread over the slots of the unlabelled ones
      // beside it.
      const double width = slot * every - pad / 2;
      out.texts.append({QRectF(out.plot.left() + c * slot + slot / 2 - width / 2, out.plot.bottom() + pad / 2, width, line),
                        fm.elidedText(chart.labels.value(i), Qt::ElideRight, width), Qt::AlignHCenter | Qt::AlignTop});
    }
    const QString total = valueText(sums[i]);
    // A total wider than its slot is left out, as it would run into its neighbours.
    if (sums[i] > 0 && fm.horizontalAdvance(total) <= slot)
      out.texts.append({QRectF(out.plot.left() + c * slot, yOf(sums[i]) - line, slot, line), total, Qt::AlignHCenter | Qt::AlignBottom});
    if (chart.kind == Kind::Pareto) {
      // The share of all columns up to this one: totals of 50, 30 and 20 put the points at 50, 80
      // and 100 %.
      running += sums[i];
      out.cumulative.append(QPointF(out.plot.left() + c * slot + slot / 2, out.plot.bottom() - running / whole * out.plot.height()));
    }
  }
  return out;
}

// Draws from back to front: background, grid, bars, cumulative line, axis, texts. The painter's
// state is saved and restored, so the caller's pen, brush and font survive.
void paint(QPainter& painter, const Chart& chart, const QRectF& area, const QFont& font, const Palette& palette) {
  const Layout layout = layOut(chart, area, font);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillRect(area, palette.background);
  painter.setFont(font);

  painter.setPen(QPen(palette.grid, 1));
  for (const Tick& t : layout.ticks) {
    // A tick's position is an x for horizontal bars and a y for columns.
    if (chart.kind == Kind::Bars) painter.drawLine(QPointF(t.at, layout.plot.top()), QPointF(t.at, layout.plot.bottom()));
    else painter.drawLine(QPointF(layout.plot.left(), t.at), QPointF(layout.plot.right(), t.at));
  }

  // A series' own colour wins; otherwise the palette is used in turn, starting over when it runs
  // out, so with 8 colours the ninth series gets the first again.
  const auto colourOf = [&](int series) {
    const QColor given = chart.series.value(series).colour;
    if (given.isValid()) return given;
    return palette.series.isEmpty() ? palette.text : palette.series[series % palette.series.size()];
  };
  // On an SVG the bars and the legend are groups of their own, each bar
  // with its figure as its title.
  SvgDevice* svg = dynamic_cast<SvgDevice*>(painter.device());
  painter.setPen(Qt::NoPen);
  if (svg) svg->beginGroup(QStringLiteral("bars"));
  for (const Bar& b : layout.bars) {
    // Must come right before the bar's own fillRect, since it describes whatever is drawn next.
    if (svg) svg->describeNext(barText(chart, b));
    painter.fillRect(b.rect, colourOf(b.series));
  }
  if (svg) {
    svg->endGroup();
    svg->beginGroup(QStringLiteral("legend"));
  }
  int named = 0;
  // Stops at the last swatch, as layOut may have broken off the row before every named series had
  // one.
  for (qsizetype s = 0; s < chart.series.size() && named < layout.legendSwatches.size(); ++s)
    if (!chart.series[s].name.isEmpty()) painter.fillRect(layout.legendSwatches[named++], colourOf(static_cast<int>(s)));
  if (svg) svg->endGroup();

  if (!layout.cumulative.isEmpty()) {
    painter.setPen(QPen(palette.line, 2));
    // Without this a brush left set on the painter would fill the area enclosed by the path.
    painter.setBrush(Qt::NoBrush);
    QPainterPath path(layout.cumulative.first());
    for (const QPointF& p : layout.cumulative) path.lineTo(p);
    painter.drawPath(path);
    painter.setBrush(palette.line);
    for (const QPointF& p : layout.cumulative) painter.drawEllipse(p, 2.5, 2.5);
  }

  // An empty chart has no scale, so its "No records" text stands without an axis line.
  if (!layout.empty) {
    painter.setPen(QPen(palette.text, 1));
    if (chart.kind == Kind::Bars) painter.drawLine(layout.plot.topLeft(), layout.plot.bottomLeft());
    else painter.drawLine(layout.plot.bottomLeft(), layout.plot.bottomRight());
  }
  painter.setPen(palette.text);
  for (const Text& t : layout.texts) painter.drawText(t.rect, t.flags, t.text);
  painter.restore();
}

}  // namespace orva::chart
