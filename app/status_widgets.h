// Two small widgets the window needs that Qt has no exact twin of: a status
// bar of fixed-width panels (one of which may be drawn by its owner) and a
// percentage gauge that repaints itself at once when its percentage changes.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

namespace orva::app {

// The readable form of a text colour on a background: on a light one (a
// light desktop theme) the colour as designed; on a dark one the colour
// itself where it reaches a contrast of 4.5:1, else the nearest lighter
// colour of the same hue that does.
QColor readableOn(const QColor& text, const QColor& background);
// The contrast ratio of two colours, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);


class PanelStatusBar : public QWidget {
  Q_OBJECT
 public:
  struct Panel {
    int width = 50;
    QString text;
    bool ownerDraw = false;
  };

  PanelStatusBar(std::vector<Panel> panels, QWidget* parent);

  int panelCount() const { return static_cast<int>(panels_.size()); }
  const Panel& panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }
  QString panelText(int index) const { return panel(index).text; }
  void setPanelText(int index, const QString& text);
  // Where a panel's content goes. The last panel runs to the bar's right edge.
  QRect panelRect(int index) const;

 signals:
  // Asks the owner to draw an owner-drawn panel.
  void drawPanel(orva::app::PanelStatusBar* bar, int index, const QRect& rect);
  // A click on a panel (its text, cut to the panel with an ellipsis, may
  // have more to say).
  void panelClicked(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::vector<Panel> panels_;
};

class PercentGauge : public QWidget {
  Q_OBJECT
 public:
  explicit PercentGauge(QWidget* parent);

  int maxValue() const { return maxValue_; }
  int progress() const { return progress_; }
  QColor foreColor() const { return foreColor_; }
  void setMaxValue(int value);
  void setProgress(int value);
  void setForeColor(const QColor& color);
  // Progress as a whole percentage of the maximum, clamped to 0..100.
  int percentDone() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setAndRepaint(int maxValue, int progress);

  int maxValue_ = 100;
  int progress_ = 0;
  QColor foreColor_ = Qt::black;
};

}  // namespace orva::app
