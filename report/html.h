// The record as one self-contained HTML page a supervisor opens: a title
// with the stations and the period, the charts as inline SVG (drawn by the
// same chart code as the window, a light and a dark drawing), under each
// chart a table of the figures it shows, and the latest records. No script,
// nothing fetched from outside the file; a print style for A4 and a dark
// style for a dark desktop.
#pragma once

#include "chart/chart.h"
#include "record/entry.h"
#include "report/figures.h"

#include <QByteArray>
#include <QSize>
#include <QString>

namespace orva::report {

// A chart as an SVG element of the given size in pixels, drawn by the
// chart's own painting.
QByteArray svgOf(const chart::Chart& chart, QSize size, const chart::Palette& palette);

// The page's title: "Production record: st-1, st-2, 2026-12-01 to 2026-12-17".
QString titleOf(const Figures& figures, const record::Filter& filter);

// The page. made: when it was made, in the record's form of a time.
QByteArray htmlOf(const Figures& figures, const record::Filter& filter, const QString& made);

}  // namespace orva::report
