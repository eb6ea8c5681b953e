// The main window's designed controls: made on the window with their
// fonts, colours and geometry, and known by their designer names.
#pragma once

#include "app/status_widgets.h"

#include <QColor>
#include <QIcon>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace orva::app {

// The designed colour on a light desktop theme; on a dark one the same hue,
// light enough to read.
void setColor(QWidget* widget, const QColor& color);

// The controls the window's handlers use, by their designer names.
class WindowControls {
 public:
  QLabel* Label1;
  QFrame* Panel1;
  QLabel* Label7;
  QLabel* Label2;
  QLineEdit* Edit1;
  QComboBox* ComboBox1;
  QComboBox* ComboBox2;
  QComboBox* ComboBox3;
  QComboBox* ComboBox4;
  QPushButton* SpeedButton4;
  QPushButton* SpeedButton2;
  QPushButton* SpeedButton8;
  PercentGauge* Gauge1;
  PanelStatusBar* StatusBar3;
  PanelStatusBar* StatusBar2;
  PanelStatusBar* StatusBar1;
  QPushButton* SpeedButton1;
  QPushButton* SpeedButton3;
  QPushButton* SpeedButton6;
  QPushButton* SpeedButton7;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  QTimer* Timer1;

 protected:
  // Makes every control on form, in the designed order, size and fonts,
  // with the tab order of the fields and buttons; nothing is connected yet.
  void buildControls(QWidget* form);

 private:
  // The captions of the fields: made and placed, never changed.
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
};

// The tool's icon in the sizes a title bar and a task switcher use, read
// from the program's own bitmaps.
QIcon windowIcon();

}  // namespace orva::app
