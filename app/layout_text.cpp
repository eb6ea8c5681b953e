/*
 * Writes the visible widgets under a root as text, a line for each with its name, class, place and
 * size within the root, its text and that text's width in the widget's font.
 */
#include "app/layout_text.h"

#include "app/status_widgets.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace orva::app {

namespace {

QString textOf(const QWidget& w) {
  if (const auto* label = qobject_cast<const QLabel*>(&w)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) return button->text();
  if (const auto* edit = qobject_cast<const QLineEdit*>(&w)) return edit->text();
  if (const auto* combo = qobject_cast<const QComboBox*>(&w)) return combo->currentText();
  if (const auto* group = qobject_cast<const QGroupBox*>(&w)) return group->title();
  return {};
}

// The last number is the room the text needs in one row; set beside the widget's width, it helps
// to tell whether the text fits.
QString line(const QString& name, const char* type, const QRect& r, const QString& text, const QFont& font) {
  return QStringLiteral("%1 %2 %3 %4 %5 %6 \"%7\" %8\n")
      .arg(name, QLatin1String(type))
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height())
      .arg(text)
      .arg(QFontMetrics(font).horizontalAdvance(text));
}

}  // namespace

QString layoutText(const QWidget& root) {
  QString text;
  int index = 0;
  for (const QWidget* w : root.findChildren<QWidget*>()) {
    // Counted before the skips, so hiding a widget does not rename the others: the third is #3
    // even when the first two are hidden.
    ++index;  // a widget without a name goes by its place among them all
    if (!w->isVisible() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
    // A combo box's own line edit follows the platform's style; its text is the box's.
    if (qobject_cast<const QComboBox*>(w->parentWidget())) continue;
    const QString name = w->objectName().isEmpty() ? QStringLiteral("#%1").arg(index) : w->objectName();
    const QRect r(w->mapTo(&root, QPoint(0, 0)), w->size());
    text += line(name, w->metaObject()->className(), r, textOf(*w), w->font());
    // Panel places are shifted by the bar's corner into the root's coordinates: a panel at (100,
    // 2) in a bar at (0, 320) is written as 100 322.
    if (const auto* bar = qobject_cast<const PanelStatusBar*>(w))
      for (int i = 0; i < bar->panelCount(); ++i)
        text += line(name + QStringLiteral(".panel%1").arg(i), "Panel", bar->panelRect(i).translated(r.topLeft()),
                     bar->panelText(i), w->font());
  }
  return text;
}

}  // namespace orva::app
