/*
 * Writes the counted record out as a web page, and single charts as SVG. htmlOf() puts the page
 * together from top to bottom: title and style, a summary line, a figure per chart, then the
 * recent entries. figureOf() joins two drawings from svgOf() with the table from tableOf(), so the
 * picture and its numbers come from one chart value. Plain text passes through esc() once, on its
 * way into the markup; finished fragments are inserted as they are, since escaping them again
 * would show their tags as text.
 */
#include "report/html.h"

#include "chart/svg_device.h"

#include <QFont>
#include <QPainter>

#include <numeric>

namespace orva::report {

namespace {

// Drawn at this size; the page scales them to its width.
constexpr QSize kChartSize(680, 300);

QFont chartFont() {
  QFont f(QStringLiteral("sans-serif"));
  // A size in pixels keeps the text in proportion to the chart, whatever resolution the device
  // reports.
  f.setPixelSize(12);
  return f;
}

QString esc(const QString& text) { return text.toHtmlEscaped(); }

// Takes plain text and escapes it itself, so callers must not pass markup or text already escaped.
// A number gets the class that the style aligns to the right.
QString cell(const QString& text, bool number = false) {
  return number ? QStringLiteral("<td class=\"n\">%1</td>").arg(esc(text)) : QStringLiteral("<td>%1</td>").arg(esc(text));
}

// The figures a chart shows, as a table: what a screen reader reads and a
// reader copies.
QString tableOf(const chart::Chart& c) {
  QString t = QStringLiteral("<table>\n<thead><tr><th>%1</th>").arg(c.kind == chart::Kind::StackedBars ? QStringLiteral("day")
                                                                                                        : QStringLiteral("name"));
  // The rows below read sums[i] for each label, so this relies on one total per label, in the
  // labels' order.
  const QList<double> sums = chart::totals(c);
  if (c.kind == chart::Kind::StackedBars) {
    for (const chart::Series& s : c.series) t += QStringLiteral("<th>%1</th>").arg(esc(s.name));
    t += QStringLiteral("<th>all</th>");
  } else {
    t += QStringLiteral("<th>%1</th>").arg(esc(c.valueName));
    if (c.kind == chart::Kind::Pareto) t += QStringLiteral("<th>share so far</th>");
  }
  t += QStringLiteral("</tr></thead>\n<tbody>\n");
  const double whole = std::accumulate(sums.begin(), sums.end(), 0.0);
  double running = 0;
  for (qsizetype i = 0; i < c.labels.size(); ++i) {
    t += QStringLiteral("<tr>") + cell(c.labels[i]);
    if (c.kind == chart::Kind::StackedBars) {
      // value(i) gives 0 where a series is shorter than the labels, so the row keeps its number of
      // cells.
      for (const chart::Series& s : c.series) t += cell(chart::valueText(s.values.value(i)), true);
      t += cell(chart::valueText(sums[i]), true);
    } else {
      t += cell(chart::valueText(sums[i]), true);
      if (c.kind == chart::Kind::Pareto) {
        // The share adds up in row order, so it relies on the largest-first order of the chart.
        // Failures of 5, 3 and 2 give 50 %, 80 % and 100 %. The test of whole avoids dividing by
        // zero when the values add up to nothing.
        running += sums[i];
        t += cell(QStringLiteral("%1 %").arg(whole > 0 ? qRound(running * 100 / whole) : 0), true);
      }
    }
    t += QStringLiteral("</tr>\n");
  }
  return t + QStringLiteral("</tbody>\n</table>\n");
}

QString inlineSvg(const chart::Chart& c, const chart::Palette& palette) {
  return QString::fromUtf8(svgOf(c, kChartSize, palette));
}

QString figureOf(const chart::Chart& c) {
  // One call with four texts replaces the markers in a single pass, so a "%1" inside a title or a
  // drawing is left as it stands. Chained calls would replace it.
  return QStringLiteral("<figure>\n<figcaption>%1</figcaption>\n<div class=\"light\">%2</div>\n<div class=\"dark\">%3</div>\n%4</figure>\n")
      .arg(esc(c.title), inlineSvg(c, chart::Palette::light()), inlineSvg(c, chart::Palette::dark()), tableOf(c));
}

// Both drawings are in the page and the style shows one of them. The print block stands last and
// marks its display rules important, so a dark desktop still prints the light drawing on white.
// Keep the text to Latin-1, as htmlOf() reads it that way.
const char* kStyle = R"(:root { color-scheme: light dark; }
body { font-family: sans-serif; margin: 2em auto; max-width: 60em; padding: 0 1em; color: #202020; background: #ffffff; }
h1 { font-size: 1.4em; }
figure { margin: 2em 0; break-inside: avoid; }
figcaption { font-weight: bold; margin-bottom: 0.5em; }
svg { display: block; max-width: 100%; height: auto; }
.dark { display: none; }
table { border-collapse: collapse; margin-top: 0.5em; font-size: 0.85em; }
th, td { border: 1px solid #cccccc; padding: 0.15em 0.5em; text-align: left; vertical-align: top; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
@media (prefers-color-scheme: dark) {
  body { color: #e8e8e8; background: #1e1e1e; }
  th, td { border-color: #555555; }
  .light { display: none; }
  .dark { display: block; }
}
@media print {
  @page { size: A4; margin: 15mm; }
  body { margin: 0; max-width: none; color: #000000; background: #ffffff; }
  .light { display: block !important; }
  .dark { display: none !important; }
  th, td { border-color: #999999; }
  tr { break-inside: avoid; }
  /* A chart is never cut across two pages, nor its title left alone at the foot of one. */
  figure > div { break-inside: avoid; }
  figcaption { break-after: avoid; }
}
)";

QString day(const QString& time) { return time.left(10); }

}  // namespace

QByteArray svgOf(const chart::Chart& c, QSize size, const chart::Palette& palette) {
  // The device's title names the unit too, for example "Failures by reason, in failures".
  chart::SvgDevice svg(size, c.valueName.isEmpty() ? c.title : c.title + QStringLiteral(", in ") + c.valueName);
  {
    // The inner block ends the painter before the document is read; until then the drawing may not
    // be finished.
    QPainter painter(&svg);
    chart::paint(painter, c, QRectF(QPointF(0, 0), QSizeF(size)), chartFont(), palette);
  }
  return svg.document();
}

QString titleOf(const Figures& figures, const record::Filter& filter) {
  QStringList stations = filter.station.isEmpty() ? figures.stations() : QStringList{filter.station};
  // Six names are still listed in full, while seven become five and "2 more", so the title never
  // says "1 more".
  if (stations.size() > 6) stations = stations.mid(0, 5) << QStringLiteral("%1 more").arg(stations.size() - 5);
  // The filter's bound goes before the first time found, so the title states the period asked for
  // even when the records cover less of it.
  const QString from = day(filter.since.isEmpty() ? figures.first() : filter.since);
  const QString to = day(filter.until.isEmpty() ? figures.last() : filter.until);
  QString title = QStringLiteral("Production record");
  if (!stations.isEmpty()) title += QStringLiteral(": ") + stations.join(QStringLiteral(", "));
  // With no bounds and no records the period is left out. A single day is written once, and a side
  // that is missing reads "the start" or "now".
  if (!from.isEmpty() || !to.isEmpty())
    title += from == to ? QStringLiteral(", %1").arg(from)
                        : QStringLiteral(", %1 to %2").arg(from.isEmpty() ? QStringLiteral("the start") : from,
                                                          to.isEmpty() ? QStringLiteral("now") : to);
  return title;
}

QByteArray htmlOf(const Figures& figures, const record::Filter& filter, const QString& made) {
  const QString title = titleOf(figures, filter);
  // The title fills both the title element and the heading. Style and title go in by one call, so
  // percent signs in either are not taken for markers.
  QString page = QStringLiteral(
                     "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>%1</title>\n"
                     "<style>\n%2</style>\n</head>\n<body>\n<h1>%1</h1>\n")
                     .arg(esc(title), QString::fromLatin1(kStyle));
  // Lists the filters that the title does not show; station and period are already in it.
  QStringList narrowed;
  if (!filter.serial.isEmpty()) narrowed << QStringLiteral("serial %1").arg(filter.serial);
  if (!filter.operation.isEmpty()) narrowed << QStringLiteral("operation %1").arg(filter.operation);
  if (!filter.result.isEmpty()) narrowed << QStringLiteral("result %1").arg(filter.result);
  if (filter.simulated) narrowed << QStringLiteral("simulated horns included");
  page += QStringLiteral("<p>%1 record%2, %3 of them no success%4. Made %5.</p>\n")
              .arg(figures.count())
              .arg(figures.count() == 1 ? QString() : QStringLiteral("s"))
              .arg(figures.failures())
              .arg(narrowed.isEmpty() ? QString() : QStringLiteral(" (") + esc(narrowed.join(QStringLiteral(", "))) + QLatin1Char(')'))
              .arg(esc(made));
  // The order here is the order on the page. Each chart is worked out from the counters at this
  // point, so entries added later do not appear.
  for (const chart::Chart& c : {figures.perDay(), figures.failuresByReason(), figures.firmware(), figures.operationsPerStation(),
                                figures.medianSecondsPerStation()})
    page += figureOf(c);

  const std::vector<record::Entry> latest = figures.latest();
  page += QStringLiteral("<h2>The latest records</h2>\n<table>\n<thead><tr><th>at</th><th>station</th><th>serial</th>"
                         "<th>operation</th><th>result</th><th>firmware</th><th>error</th></tr></thead>\n<tbody>\n");
  for (const record::Entry& e : latest) {
    // Shows one version when nothing changed or only one is known, and "01.00 → 02.06" when both
    // are known and differ.
    const QString firmware = e.firmwareBefore == e.firmwareAfter || e.firmwareAfter.isEmpty()
                                 ? e.firmwareBefore
                                 : (e.firmwareBefore.isEmpty() ? QString() : e.firmwareBefore + QStringLiteral(" → ")) + e.firmwareAfter;
    page += QStringLiteral("<tr>") + cell(e.at) + cell(e.station) + cell(e.serial) + cell(e.operation) + cell(e.result) +
            cell(firmware) + cell(e.error) + QStringLiteral("</tr>\n");
  }
  page += QStringLiteral("</tbody>\n</table>\n</body>\n</html>\n");
  // The encoding must match the charset declared in the page's head; the arrow above, for one, is
  // not ASCII.
  return page.toUtf8();
}

}  // namespace orva::report
