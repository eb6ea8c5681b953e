#include "app/status_widgets.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <QStyle>
#include <qdrawutil.h>

#include <algorithm>

namespace orva::app {

PanelStatusBar::PanelStatusBar(std::vector<Panel> panels, QWidget* parent) : QWidget(parent), panels_(std::move(panels)) {}

void PanelStatusBar::setPanelText(int index, const QString& text) {
  Panel& p = panels_.at(static_cast<std::size_t>(index));
  if (p.text == text) return;
  p.text = text;
  update();
}

QRect PanelStatusBar::panelRect(int index) const {
  int left = 0;
  for (int i = 0; i < index; ++i) left += panels_[static_cast<std::size_t>(i)].width;
  const bool last = index == panelCount() - 1;
  const int right = last ? std::max(width(), left + 1) : left + panel(index).width;
  return QRect(left, 2, right - left, height() - 2);
}

void PanelStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The button face, as status bars have it, whatever colour the window is.
  painter.fillRect(rect(), palette().button());
  for (int i = 0; i < panelCount(); ++i) {
    const QRect r = panelRect(i);
    if (panel(i).ownerDraw) {
      emit drawPanel(this, i, r);
      continue;
    }
    // Each panel's sunken frame whole, inside the bar, two pixels apart.
    const QRect frame = r.adjusted(0, 0, -2, 0).intersected(rect().adjusted(0, 0, -1, 0));
    qDrawShadePanel(&painter, frame, palette(), true, 1);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect textRect = r.adjusted(3, 0, -3, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(panel(i).text, Qt::ElideRight, textRect.width()));
  }
}

void PanelStatusBar::mousePressEvent(QMouseEvent* event) {
  for (int i = 0; i < panelCount(); ++i)
    if (panelRect(i).contains(event->position().toPoint())) emit panelClicked(i);
  QWidget::mousePressEvent(event);
}

namespace {

// x^2.4 for x in [0, 1], as x^2 times the root y of y^5 = x^2 (Newton's method
// from sqrt(x), which lies below it: one step lands above the root, and from
// there every step descends to it). std::pow would do, but it is the only
// call into the maths library's tables the window makes before its first
// paint, and those tables cost more memory than the rest of the start-up's
// arithmetic.
double power2point4(double x) {
  if (x <= 0) return 0;
  const double x2 = x * x;
  double y = std::sqrt(x);
  for (int i = 0; i < 8; ++i) {
    const double y4 = (y * y) * (y * y);
    y -= (y4 * y - x2) / (5 * y4);
  }
  return x2 * y;
}

double luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : power2point4((v + 0.055) / 1.055); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& text, const QColor& background) {
  // Light: the colours as they were designed.
  if (luminance(background) >= 0.18 || contrastRatio(text, background) >= 4.5) return text;
  // Lighter, keeping the hue and the saturation.
  const QColor hsl = text.toHsl();
  for (int step = 1; step <= 100; ++step) {
    const double l = hsl.lightnessF() + (1 - hsl.lightnessF()) * step / 100;
    const QColor candidate = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), static_cast<float>(l));
    if (contrastRatio(candidate, background) >= 4.5) return candidate;
  }
  return Qt::white;
}

PercentGauge::PercentGauge(QWidget* parent) : QWidget(parent) {}

int PercentGauge::percentDone() const {
  if (maxValue_ <= 0) return 0;
  const long long p = std::clamp<long long>(progress_, 0, maxValue_);
  return static_cast<int>(p * 100 / maxValue_);
}

void PercentGauge::setAndRepaint(int maxValue, int progress) {
  const int before = percentDone();
  maxValue_ = maxValue;
  progress_ = progress;
  // The message loop does not run during a transfer: paint now.
  if (percentDone() != before && isVisible()) repaint();
}

void PercentGauge::setMaxValue(int value) { setAndRepaint(value, progress_); }
void PercentGauge::setProgress(int value) { setAndRepaint(maxValue_, value); }

void PercentGauge::setForeColor(const QColor& color) {
  foreColor_ = color;
  update();
}

void PercentGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().button());
  const int done = percentDone();
  QRect filled = rect();
  filled.setWidth(width() * done / 100);
  painter.fillRect(filled, foreColor_);
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(done));
}

}  // namespace orva::app
