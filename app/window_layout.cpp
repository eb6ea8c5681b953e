#include "app/window_layout.h"

#include "link/protocol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdint>

namespace orva::app {

namespace {

QFont makeFont(const QString& family, int pixels, bool bold = false, bool italic = false) {
  QFont f(family);
  f.setPixelSize(pixels);
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

QLabel* label(QWidget* parent, const QString& text, int x, int y, const QFont& f) {
  auto* l = new QLabel(text, parent);
  l->setFont(f);
  l->move(x, y);
  if (!text.isEmpty()) l->adjustSize();  // an empty label needs no font yet
  return l;
}

// The window's fonts, each made once and shared by the controls that show it.
struct Fonts {
  QFont form = makeFont(QStringLiteral("MS Sans Serif"), 11);
  QFont title = makeFont(QStringLiteral("Arial Black"), 19, true, true);
  QFont group = makeFont(QStringLiteral("Arial"), 16, true);
  QFont label = makeFont(QStringLiteral("Arial"), 13, true);
  QFont field = makeFont(QStringLiteral("Arial"), 12);
  QFont button = makeFont(QStringLiteral("Arial"), 12, true);
};

const Fonts& fonts() {
  static const Fonts made;
  return made;
}

QComboBox* combo(QWidget* parent, const QStringList& items, const QString& text, const QRect& geometry) {
  auto* c = new QComboBox(parent);  // in its parent's font, Arial 12 px
  c->setGeometry(geometry);
  // Editable through a line edit of its own: setEditable(true) would also
  // build the drop-down list now, which the box otherwise makes when it is
  // first opened.
  auto* edit = new QLineEdit(c);
  edit->setPalette(c->palette());
  c->setLineEdit(edit);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->addItems(items);
  c->setCurrentIndex(-1);
  c->setEditText(text);
  return c;
}

// Speed buttons take no keyboard focus, but for those a person uses (see
// buildControls).
QPushButton* speedButton(QWidget* parent, const QString& text, const QRect& geometry, bool boldArial) {
  auto* b = new QPushButton(text, parent);
  b->setFocusPolicy(Qt::NoFocus);
  b->setGeometry(geometry);
  if (boldArial) b->setFont(fonts().button);
  return b;
}

}  // namespace

void setColor(QWidget* widget, const QColor& color) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, readableOn(color, p.color(QPalette::Window)));
  widget->setPalette(p);
}

void WindowControls::buildControls(QWidget* form) {
  form->setFont(fonts().form);
  form->setAutoFillBackground(true);
  QPalette pal = form->palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Base));  // the system window colour
  form->setPalette(pal);
  // A fixed single border: the window keeps its designed size.
  form->setFixedSize(343, 381);

  Label1 = label(form, QString(), 16, 0, fonts().title);
  Label1->resize(6, 27);
  setColor(Label1, Qt::blue);

  Panel1 = new QFrame(form);
  Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
  Panel1->setLineWidth(1);
  Panel1->setGeometry(8, 53, 329, 167);
  // The fields' font, which the edit field and the combo boxes take from the
  // panel as they are made: set on a combo box afterwards, a font change
  // makes it build its drop-down list at once. The panel itself shows no text.
  Panel1->setFont(fonts().field);

  const QFont& labelFont = fonts().label;
  Label7 = label(Panel1, QStringLiteral("Modbus RTU Config"), 8, 10, fonts().group);
  setColor(Label7, QColor(0, 0, 128));
  Label2 = label(Panel1, QStringLiteral("Device Address:"), 16, 48, labelFont);
  Edit1 = new QLineEdit(QStringLiteral("1"), Panel1);
  Edit1->setGeometry(123, 47, 40, 21);
  Label3 = label(Panel1, QStringLiteral("BaudRate:"), 16, 77, labelFont);
  QStringList rates;
  for (const std::int32_t rate : protocol::kBaudRates) rates << QString::number(rate);
  ComboBox1 = combo(Panel1, rates, QStringLiteral("115200"), QRect(90, 74, 73, 23));
  Label4 = label(Panel1, QStringLiteral("Parity:"), 16, 107, labelFont);
  ComboBox2 = combo(Panel1, {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd")},
                    QStringLiteral("None"), QRect(90, 104, 73, 23));
  Label5 = label(Panel1, QStringLiteral("Data bit:"), 179, 48, labelFont);
  ComboBox3 = combo(Panel1, {QStringLiteral("8")}, QStringLiteral("8"), QRect(245, 45, 47, 23));
  Label6 = label(Panel1, QStringLiteral("Stop bit:"), 179, 77, labelFont);
  ComboBox4 = combo(Panel1, {QStringLiteral("1"), QStringLiteral("2")}, QStringLiteral("1"), QRect(245, 74, 47, 23));
  SpeedButton4 = speedButton(Panel1, QStringLiteral("Apply"), QRect(224, 120, 94, 30), true);

  SpeedButton2 = speedButton(form, QStringLiteral("Refresh"), QRect(232, 246, 95, 33), true);
  SpeedButton8 = speedButton(form, QStringLiteral("Update F/W"), QRect(25, 246, 89, 33), true);
  SpeedButton8->setVisible(false);

  Gauge1 = new PercentGauge(form);
  Gauge1->setGeometry(164, 285, 100, 17);
  Gauge1->setProgress(0);

  StatusBar3 = new PanelStatusBar({{82, {}, false}, {80, {}, false}}, form);
  StatusBar3->setGeometry(0, 324, 343, 19);
  StatusBar2 = new PanelStatusBar({{240, {}, false}, {200, {}, false}}, form);
  StatusBar2->setGeometry(0, 343, 343, 19);
  StatusBar1 = new PanelStatusBar({{350, {}, true}}, form);
  StatusBar1->setGeometry(0, 362, 343, 19);

  // Controls that exist but are never enabled or shown.
  SpeedButton1 = speedButton(form, QStringLiteral("Scan Device"), QRect(356, 13, 89, 30), false);
  SpeedButton3 = speedButton(form, QStringLiteral("Send Bin File"), QRect(356, 88, 89, 33), false);
  SpeedButton6 = speedButton(form, QStringLiteral("Call Loader"), QRect(464, 13, 89, 30), false);
  SpeedButton7 = speedButton(form, QStringLiteral("Jump Loader"), QRect(464, 162, 89, 33), false);
  for (QPushButton* b : {SpeedButton1, SpeedButton3, SpeedButton6, SpeedButton7}) b->setEnabled(false);
  CheckBox1 = new QCheckBox(QStringLiteral("LT0"), form);
  CheckBox2 = new QCheckBox(QStringLiteral("LT1"), form);
  CheckBox1->setGeometry(196, 186, 49, 17);
  CheckBox2->setGeometry(251, 186, 49, 17);
  for (QCheckBox* c : {CheckBox1, CheckBox2}) {
    c->setLayoutDirection(Qt::RightToLeft);  // caption on the left
    c->setVisible(false);
  }

  Timer1 = new QTimer(form);
  Timer1->setSingleShot(true);
  Timer1->setInterval(500);

  // Every action without a mouse: the buttons in use take the focus by Tab
  // (the style draws its focus frame then) and answer Space and Enter.
  for (QPushButton* b : {SpeedButton4, SpeedButton8, SpeedButton2}) {
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoDefault(true);
  }
  QWidget::setTabOrder(Edit1, ComboBox1);
  QWidget::setTabOrder(ComboBox1, ComboBox2);
  QWidget::setTabOrder(ComboBox2, ComboBox3);
  QWidget::setTabOrder(ComboBox3, ComboBox4);
  QWidget::setTabOrder(ComboBox4, SpeedButton4);
  QWidget::setTabOrder(SpeedButton4, SpeedButton8);
  QWidget::setTabOrder(SpeedButton8, SpeedButton2);
}

QIcon windowIcon() {
  // Read as PNG by name: Qt then decodes them itself, without loading every
  // image format plugin to ask which one knows the file.
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) {
    QImageReader reader(QStringLiteral(":/icons/orva-usb-%1.png").arg(size), "png");
    reader.setAutoDetectImageFormat(false);
    icon.addPixmap(QPixmap::fromImage(reader.read()));
  }
  return icon;
}

}  // namespace orva::app
