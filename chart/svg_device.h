// A paint device that writes what is painted on it as SVG: rectangles,
// lines, paths, ellipses and text, in the pen's and brush's colours, the
// few things a chart draws. Anything else (images, gradients, clipping) is
// left out. It lets the one QPainter drawing of a chart make the report's
// SVG too, without Qt SVG, which the Windows build does not carry.
//
//   chart::SvgDevice svg(QSize(680, 300), "Operations per day");
//   { QPainter p(&svg); chart::paint(p, ...); }
//   svg.document();  // "<svg ...>...</svg>"
#pragma once

#include <QByteArray>
#include <QPaintDevice>
#include <QSize>
#include <QString>

#include <memory>

namespace orva::chart {

class SvgEngine;

class SvgDevice : public QPaintDevice {
 public:
  // size: in pixels (SVG user units) at 96 dots per inch; title: the SVG's
  // <title>, what a screen reader says of the picture.
  explicit SvgDevice(QSize size, QString title = {});
  ~SvgDevice() override;
  SvgDevice(const SvgDevice&) = delete;
  SvgDevice& operator=(const SvgDevice&) = delete;

  QPaintEngine* paintEngine() const override;
  // The SVG element with everything painted so far; no XML declaration, so
  // that it goes into an HTML page as it is.
  QByteArray document() const;

  // What a reader of the SVG (a browser's tooltip, a screen reader, a
  // test) finds the parts of a chart by: beginGroup() puts what is painted
  // up to endGroup() in <g class="name">, and describeNext() gives the next
  // rectangle painted a <title> of its own ("2026-12-01, ok: 3").
  void beginGroup(const QString& name);
  void endGroup();
  void describeNext(const QString& text);

 protected:
  int metric(PaintDeviceMetric metric) const override;

 private:
  QSize size_;
  QString title_;
  std::unique_ptr<SvgEngine> engine_;
};

}  // namespace orva::chart
