#include "app/status_widgets.h"

#include <QPainter>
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
    painter.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, panel(i).text);
  }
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
