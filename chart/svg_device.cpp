/*
 * Turns QPainter's calls into SVG text. QPainter gets the engine from SvgDevice, reports changes
 * of pen, brush and transform to updateState(), then calls the draw methods, which append elements
 * to the one string body_ in painting order. SvgDevice writes its group tags into that same
 * string, so beginGroup() and endGroup() must come in pairs, around the painting they enclose.
 * document() wraps whatever body_ holds at that moment in the svg element and leaves it unchanged.
 */
#include "chart/svg_device.h"

#include <QPaintEngine>
#include <QPainterPath>
#include <QTextItem>

#include <utility>

namespace orva::chart {

namespace {

// Seven significant digits keep the file short: 100.0 / 3 is written 33.33333.
QString num(qreal v) { return QString::number(v, 'g', 7); }

// The quotes are part of the result, so callers write fill=%1 without their own. HexRgb drops the
// alpha, which is why paintOf() adds opacity attributes.
QString colour(const QColor& c) {
  QString s = QStringLiteral("\"%1\"").arg(c.name(QColor::HexRgb));
  return s;
}

// fill="..." stroke="..." for the brush and pen, or "none".
QString paintOf(const QPen& pen, const QBrush& brush, bool filled = true) {
  QString a;
  if (filled && brush.style() != Qt::NoBrush) {
    a += QStringLiteral(" fill=%1").arg(colour(brush.color()));
    if (brush.color().alpha() < 255) a += QStringLiteral(" fill-opacity=\"%1\"").arg(num(brush.color().alphaF()));
  } else a += QStringLiteral(" fill=\"none\"");
  if (pen.style() != Qt::NoPen) {
    // Width 0 is Qt's cosmetic pen, drawn one pixel wide, while a stroke-width of 0 draws nothing
    // in SVG; hence the 1.
    a += QStringLiteral(" stroke=%1 stroke-width=\"%2\"").arg(colour(pen.color()), num(pen.widthF() > 0 ? pen.widthF() : 1));
    if (pen.color().alpha() < 255) a += QStringLiteral(" stroke-opacity=\"%1\"").arg(num(pen.color().alphaF()));
  }
  return a;
}

}  // namespace

class SvgEngine : public QPaintEngine {
 public:
  // PrimitiveTransform tells QPainter that the engine applies the transform itself, so each draw
  // method must map its points through transform_.
  SvgEngine() : QPaintEngine(PrimitiveTransform | PainterPaths | AlphaBlend | Antialiasing) {}

  // body_ is not cleared here, so a second QPainter on the same device adds to the drawing.
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  Type type() const override { return User; }

  void updateState(const QPaintEngineState& now) override {
    // Only the values flagged dirty are copied; the others keep what an earlier call stored.
    const DirtyFlags dirty = now.state();
    if (dirty & DirtyPen) pen_ = now.pen();
    if (dirty & DirtyBrush) brush_ = now.brush();
    if (dirty & DirtyTransform) transform_ = now.transform();
  }

  void drawRects(const QRectF* rects, int count) override {
    for (int i = 0; i < count; ++i) {
      const QRectF r = transform_.mapRect(rects[i]);
      body_ += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"%5")
                   .arg(num(r.x()), num(r.y()), num(r.width()), num(r.height()), paintOf(pen_, brush_));
      // std::exchange() empties title_ as it is used, so of several rectangles in one call only
      // the first gets it. Lines, paths and text leave it waiting.
      if (title_.isEmpty()) body_ += QStringLiteral("/>\n");
      else body_ += QStringLiteral("><title>%1</title></rect>\n").arg(std::exchange(title_, QString()).toHtmlEscaped());
    }
  }
  void drawLines(const QLineF* lines, int count) override {
    for (int i = 0; i < count; ++i) {
      const QLineF l = transform_.map(lines[i]);
      body_ += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\"%5/>\n")
                   .arg(num(l.x1()), num(l.y1()), num(l.x2()), num(l.y2()), paintOf(pen_, brush_, false));
    }
  }
  void drawEllipse(const QRectF& rect) override {
    const QRectF r = transform_.mapRect(rect);
    body_ += QStringLiteral("<ellipse cx=\"%1\" cy=\"%2\" rx=\"%3\" ry=\"%4\"%5/>\n")
                 .arg(num(r.center().x()), num(r.center().y()), num(r.width() / 2), num(r.height() / 2), paintOf(pen_, brush_));
  }
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
    QStringList xy;
    for (int i = 0; i < count; ++i) {
      const QPointF p = transform_.map(points[i]);
      xy << num(p.x()) + QLatin1Char(',') + num(p.y());
    }
    // A polyline is open, so it gets fill="none" whatever the brush; the other modes are closed
    // polygons and take it.
    const bool line = mode == PolylineMode;
    body_ += QStringLiteral("<%1 points=\"%2\"%3/>\n")
                 .arg(line ? QStringLiteral("polyline") : QStringLiteral("polygon"), xy.join(QLatin1Char(' ')),
                      paintOf(pen_, brush_, !line));
  }
  void drawPath(const QPainterPath& given) override {
    const QPainterPath path = transform_.map(given);
    QString d;
    for (int i = 0; i < path.elementCount(); ++i) {
      const QPainterPath::Element e = path.elementAt(i);
      switch (e.type) {
        case QPainterPath::MoveToElement: d += QStringLiteral("M%1 %2 ").arg(num(e.x), num(e.y)); break;
        case QPainterPath::LineToElement: d += QStringLiteral("L%1 %2 ").arg(num(e.x), num(e.y)); break;
        // Qt stores a cubic curve as one CurveToElement and two CurveToDataElements. The data
        // points therefore add bare coordinates, which complete the three points that C expects.
        case QPainterPath::CurveToElement: d += QStringLiteral("C%1 %2 ").arg(num(e.x), num(e.y)); break;
        case QPainterPath::CurveToDataElement: d += QStringLiteral("%1 %2 ").arg(num(e.x), num(e.y)); break;
      }
    }
    body_ += QStringLiteral("<path d=\"%1\"%2%3/>\n")
                 .arg(d.trimmed(), path.fillRule() == Qt::WindingFill ? QStringLiteral(" fill-rule=\"nonzero\"") : QString(),
                      paintOf(pen_, brush_));
  }
  void drawTextItem(const QPointF& at, const QTextItem& item) override {
    const QPointF p = transform_.map(at);
    const QFont f = item.font();
    // pixelSize() is -1 for a font set in points; its size is then converted at 96 dots per inch,
    // so 9 pt gives 12.
    const qreal size = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * 96 / 72;
    body_ += QStringLiteral("<text x=\"%1\" y=\"%2\" font-family=\"%3\" font-size=\"%4\"%5%6 fill=%7>%8</text>\n")
                 .arg(num(p.x()), num(p.y()), f.family().toHtmlEscaped(), num(size),
                      f.bold() ? QStringLiteral(" font-weight=\"bold\"") : QString(),
                      f.italic() ? QStringLiteral(" font-style=\"italic\"") : QString(), colour(pen_.color()),
                      item.text().toHtmlEscaped());
  }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}

  QString body_;
  QString title_;  // the next rectangle's

 private:
  QPen pen_;
  QBrush brush_;
  QTransform transform_;
};

SvgDevice::SvgDevice(QSize size, QString title) : size_(size), title_(std::move(title)), engine_(std::make_unique<SvgEngine>()) {}

// Defined here, where SvgEngine is complete, because the unique_ptr must be able to delete it.
SvgDevice::~SvgDevice() = default;

QPaintEngine* SvgDevice::paintEngine() const { return engine_.get(); }

// The 96 dots per inch must agree with the conversion in drawTextItem(), or text would be measured
// at one size and written at another. A width of 680 gives 179.9, so 180 mm.
int SvgDevice::metric(PaintDeviceMetric m) const {
  switch (m) {
    case PdmWidth: return size_.width();
    case PdmHeight: return size_.height();
    case PdmWidthMM: return qRound(size_.width() * 25.4 / 96);
    case PdmHeightMM: return qRound(size_.height() * 25.4 / 96);
    case PdmNumColors: return 0xffffff;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
  }
  return 0;
}

void SvgDevice::beginGroup(const QString& name) {
  engine_->body_ += QStringLiteral("<g class=\"%1\">\n").arg(name.toHtmlEscaped());
}

void SvgDevice::endGroup() {
  engine_->title_.clear();  // a title never strays out of its group
  engine_->body_ += QStringLiteral("</g>\n");
}

// A second call before any rectangle is painted replaces the first text.
void SvgDevice::describeNext(const QString& text) { engine_->title_ = text; }

QByteArray SvgDevice::document() const {
  // The title goes in last, so a "%1" inside it is not taken for a placeholder. %1 to %3 each fill
  // every place they stand in.
  QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                               "role=\"img\" aria-label=\"%3\">\n<title>%3</title>\n")
                    .arg(size_.width())
                    .arg(size_.height())
                    .arg(title_.toHtmlEscaped());
  return (svg + engine_->body_ + QStringLiteral("</svg>\n")).toUtf8();
}

}  // namespace orva::chart
