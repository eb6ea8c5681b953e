// The main window: its controls, start-up and what discovery shows.
#include "tests/app/window_fixture.h"

#include "app/window_layout.h"
#include "base/libraries.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace orva {
namespace {

using testing::Window;

QColor labelColor(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

TEST(MainWindow, StartsInItsDesignedState) {
  Window w({}, false);
  app::TForm1& f = *w.form;
  EXPECT_EQ(f.windowTitle(), "ORVA-Horn USB V1.00 (20201104)");
  EXPECT_EQ(f.size(), QSize(343, 381));
  EXPECT_EQ(f.StatusBar3->panelText(0), "Modbus RTU: ");
  EXPECT_EQ(f.Label1->text(), "");
  EXPECT_EQ(f.Edit1->text(), "1");
  EXPECT_EQ(f.ComboBox1->currentText(), "115200");
  EXPECT_EQ(f.ComboBox1->count(), 11);
  EXPECT_EQ(f.ComboBox2->currentText(), "None");
  EXPECT_EQ(f.ComboBox3->currentText(), "8");
  EXPECT_EQ(f.ComboBox4->currentText(), "1");
  EXPECT_FALSE(f.Timer1->isActive());
  EXPECT_EQ(f.Timer1->interval(), 500);

  f.show();
  EXPECT_FALSE(f.SpeedButton8->isVisible());
  for (QWidget* hidden : std::initializer_list<QWidget*>{f.CheckBox1, f.CheckBox2, f.Memo1(), f.DeviceList()})
    EXPECT_FALSE(hidden->isVisible()) << hidden->metaObject()->className();
  for (QPushButton* disabled : {f.SpeedButton1, f.SpeedButton3, f.SpeedButton6, f.SpeedButton7})
    EXPECT_FALSE(disabled->isEnabled()) << disabled->text().toStdString();
  for (QPushButton* b : {f.SpeedButton1, f.SpeedButton3, f.SpeedButton6, f.SpeedButton7})
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << "controls never shown take no focus";

  // The drop-down list, made when first opened, lists the items.
  f.ComboBox2->showPopup();
  EXPECT_TRUE(f.ComboBox2->view()->isVisible());
  EXPECT_EQ(f.ComboBox2->view()->model()->rowCount(), 3);
  f.ComboBox2->hidePopup();
  EXPECT_EQ(f.ComboBox2->currentText(), "None");
}

// The icon is read from the program's own images: each size is there, its
// corners see through and its middle is the horn's red.
TEST(MainWindow, IconHasEverySizeAndSeesThroughAtItsCorners) {
  const QIcon icon = app::windowIcon();
  for (const int size : {16, 24, 32, 48, 64}) {
    SCOPED_TRACE(size);
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    ASSERT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(size - 1, size - 1)), 0);
    const QRgb middle = image.pixel(size / 2, size / 2);
    EXPECT_EQ(qAlpha(middle), 255);
    EXPECT_GT(qRed(middle), 200);
    EXPECT_LT(qGreen(middle), 80);
  }
}

TEST(MainWindow, Geometries) {
  Window w;
  app::TForm1& f = *w.form;
  const std::vector<std::pair<QWidget*, QRect>> places = {
      {f.Panel1, {8, 53, 329, 167}},         {f.Edit1, {123, 47, 40, 21}},
      {f.ComboBox1, {90, 74, 73, 23}},       {f.ComboBox4, {245, 74, 47, 23}},
      {f.SpeedButton4, {224, 120, 94, 30}},  {f.SpeedButton2, {232, 246, 95, 33}},
      {f.SpeedButton8, {25, 246, 89, 33}},   {f.StatusBar3, {0, 324, 343, 19}},
      {f.StatusBar2, {0, 343, 343, 19}},     {f.StatusBar1, {0, 362, 343, 19}},
      {f.SpeedButton7, {464, 162, 89, 33}},  {f.CheckBox2, {251, 186, 49, 17}},
  };
  for (const auto& [widget, rect] : places) EXPECT_EQ(widget->geometry(), rect) << widget->objectName().toStdString();
  EXPECT_EQ(f.Label7->pos(), QPoint(8, 10));
  EXPECT_EQ(f.Label7->parentWidget(), f.Panel1);
  EXPECT_EQ(f.Label1->font().family(), "Arial Black");
  EXPECT_EQ(f.Label1->font().pixelSize(), 19);
  // The fields take Arial 12 px from their panel, and the labels beside them
  // keep their own bold face.
  for (QWidget* field : std::initializer_list<QWidget*>{f.Edit1, f.ComboBox1, f.ComboBox2, f.ComboBox3, f.ComboBox4}) {
    EXPECT_EQ(field->font().family(), "Arial");
    EXPECT_EQ(field->font().pixelSize(), 12);
    EXPECT_FALSE(field->font().bold());
  }
  EXPECT_TRUE(f.Label2->font().bold());
  EXPECT_EQ(f.Label2->font().pixelSize(), 13);
  EXPECT_TRUE(f.SpeedButton4->font().bold());
}

// What a person sees of a widget's children: those shown inside it.
std::vector<QWidget*> seenChildren(QWidget* parent) {
  std::vector<QWidget*> seen;
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child->isVisible() && child->geometry().intersects(parent->rect())) seen.push_back(child);
  return seen;
}

QString nameOf(const QWidget* w) {
  QString text;
  if (const auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  else if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  else if (const auto* c = qobject_cast<const QComboBox*>(w)) text = c->currentText();
  return QStringLiteral("%1 %2 \"%3\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
}

// The width a widget's own text takes, with the room its frame needs.
int textNeeds(const QWidget* w) {
  const QFontMetrics m = w->fontMetrics();
  if (const auto* l = qobject_cast<const QLabel*>(w)) return m.horizontalAdvance(l->text());
  if (const auto* b = qobject_cast<const QPushButton*>(w)) return m.horizontalAdvance(b->text()) + 8;
  if (const auto* c = qobject_cast<const QComboBox*>(w)) return m.horizontalAdvance(c->currentText()) + 20;
  return 0;
}

// Where a widget shows something: a label's trailing blanks show nothing.
QRect inked(const QWidget* w) {
  QRect r = w->geometry();
  if (const auto* l = qobject_cast<const QLabel*>(w)) r.setWidth(std::min(r.width(), w->fontMetrics().horizontalAdvance(l->text().trimmed())));
  return r;
}

// With one horn, two, eight and 32, and the update button shown: no widget
// covers another, each lies within its parent, and every text fits.
TEST(Layout, NothingCoversAnythingAndEveryTextFits) {
  for (const char* options : {"", "horns=2", "horns=8", "horns=32"}) {
    SCOPED_TRACE(options);
    Window w(options);
    w.start();
    w.form->SpeedButton8->setVisible(true);  // the service key was given
    ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.form->StatusBar2->panelText(1).isEmpty(); }, 10000));
    w.settle();
    ASSERT_TRUE(QTest::qWaitFor([&w] { return w.form->Gauge1->parentWidget() == w.form->StatusBar1; }, 5000));
    EXPECT_EQ(w.form->hornChooser()->isVisible(), QByteArray(options).startsWith("horns")) << "the chooser with several";
    for (QWidget* parent : std::initializer_list<QWidget*>{w.form.get(), w.form->Panel1}) {
      const std::vector<QWidget*> seen = seenChildren(parent);
      for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(parent->rect().contains(inked(seen[i]))) << nameOf(seen[i]).toStdString() << " lies within";
        EXPECT_LE(textNeeds(seen[i]), seen[i]->width()) << nameOf(seen[i]).toStdString() << " fits its text";
        for (std::size_t j = i + 1; j < seen.size(); ++j)
          EXPECT_FALSE(seen[i]->geometry().intersects(seen[j]->geometry()))
              << nameOf(seen[i]).toStdString() << " covers " << nameOf(seen[j]).toStdString();
      }
    }
  }
}

TEST(MainWindow, GaugeIsPlacedOverTheBottomPanelWhenItIsDrawn) {
  Window w;
  w.start();
  w.form->StatusBar1->repaint();
  app::PercentGauge* gauge = w.form->Gauge1;
  EXPECT_EQ(gauge->parentWidget(), w.form->StatusBar1);
  const QRect panel = w.form->StatusBar1->panelRect(0);
  EXPECT_EQ(gauge->geometry(), QRect(panel.left(), panel.top(), 349, panel.height()));
  EXPECT_TRUE(gauge->isVisible());
}

TEST(MainWindow, StartUpFindsTheSimulatedHorn) {
  Window w;
  w.start();
  app::TForm1& f = *w.form;
  EXPECT_TRUE(f.windowTitle().contains("SIMULATED")) << "a simulated horn must not pass for a real one";
  const QString horn = "ORVA Horn HID " + Session::entryText({settings::TargetVendorId, 0xFF21, {}, 0, 0, {}, {}});
  QStringList expected{"Start", "Get Target Device ==> " + horn, "package size=>64"};
  QStringList log = f.logLines();
  ASSERT_FALSE(log.isEmpty());
  ASSERT_TRUE(log[0].startsWith("DIR Str=>")) << log[0].toStdString();
  EXPECT_EQ(log.mid(1), expected);
  EXPECT_EQ(f.StatusBar2->panelText(0), "Get Device");
  EXPECT_TRUE(f.Timer1->isActive());
  // The hidden log and list, made only now, hold what happened before.
  EXPECT_EQ(f.Memo1()->toPlainText().split('\n'), log);
  ASSERT_EQ(f.DeviceList()->count(), 1);
  EXPECT_EQ(f.DeviceList()->item(0)->text(), horn + "<== Get Target Device");
  f.log("later");
  EXPECT_EQ(f.Memo1()->toPlainText().split('\n').last(), "later");
}

TEST(MainWindow, DirectoryIsLoggedOnlyOnTheFirstActivation) {
  Window w;
  w.start();
  w.form->SpeedButton1Click();  // a second scan
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(w.form.get(), &activate);
  EXPECT_EQ(w.form->logLines().filter("DIR Str=>").size(), 1);
}

TEST(MainWindow, NoTargetTurnsTheLabelRed) {
  Window w("horns=0,unrelated=2");
  w.start();
  EXPECT_EQ(w.form->Label1->text(), "Device not found !! ");
  EXPECT_EQ(w.form->StatusBar2->panelText(0), "No horn plugged in");
  EXPECT_EQ(labelColor(w.form->Label1), QColor(Qt::red));
  EXPECT_FALSE(w.form->Timer1->isActive());
  EXPECT_EQ(w.form->DeviceList()->count(), 2);
}

TEST(MainWindow, UnpluggingTheTargetTurnsTheLabelRedAndKeepsOldTexts) {
  Window w;
  w.start();
  ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.form->StatusBar2->panelText(1).isEmpty(); }, 10000));
  w.settle();
  w.bus->unplugHorn(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(w.form->Label1->text(), "Device not found !! ");
  EXPECT_EQ(labelColor(w.form->Label1), QColor(Qt::red));
  // Where the horn's state was, that there is none; its version stays.
  EXPECT_EQ(w.form->StatusBar2->panelText(0), "No horn plugged in");
  EXPECT_EQ(w.form->StatusBar2->panelText(1), "F/W Ver: 01.00");
  EXPECT_FALSE(w.form->Edit1->isEnabled()) << "a gone horn's settings are greyed";
  EXPECT_EQ(w.form->logLines().filter("Start").size(), 2);
  // F1 says what to do.
  QTest::keyClick(w.form.get(), Qt::Key_F1);
  ASSERT_EQ(w.dialogs.errors.size(), 1);
  EXPECT_TRUE(w.dialogs.errors[0].contains("Plug the horn in")) << w.dialogs.errors[0].toStdString();
}

TEST(MainWindow, UnopenableHornIsExplained) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"openfail", "Permission denied"},
      {"inuse", "the horn is in use by another program. Close that program"},
  };
  for (const auto& [options, reason] : cases) {
    SCOPED_TRACE(options.toStdString());
    Window w(options);
    w.start();
    EXPECT_EQ(w.form->Label1->text(), "Device not accessible !! ");
    EXPECT_EQ(labelColor(w.form->Label1), QColor(Qt::red));
    EXPECT_TRUE(w.form->StatusBar2->panelText(0).contains(reason)) << w.form->StatusBar2->panelText(0).toStdString();
    EXPECT_FALSE(w.form->Timer1->isActive());
  }
}

// A right click on the window offers its about box: the libraries it uses,
// each with its licence, and where their texts are.
TEST(MainWindow, AboutNamesEveryLibraryAndItsLicence) {
  Window w;
  EXPECT_EQ(w.form->contextMenuPolicy(), Qt::ActionsContextMenu);
  QAction* about = nullptr;
  for (QAction* a : w.form->actions())
    if (a->text() == "About ORVA_USB...") about = a;
  ASSERT_NE(about, nullptr);
  about->trigger();
  ASSERT_EQ(w.dialogs.infos.size(), 1);
  const QString& text = w.dialogs.infos[0];
  EXPECT_TRUE(text.startsWith("ORVA_USB ")) << text.toStdString();
  for (const Library& l : libraries())
    EXPECT_TRUE(text.contains(l.name) && text.contains(l.licence)) << l.name.toStdString();
  EXPECT_TRUE(text.contains(licencesPlace())) << text.toStdString();
}

TEST(MainWindow, DoubleClickOnTheSurfaceOpensTheKeyDialog) {
  Window w;
  w.start();
  QTest::mouseDClick(w.form->Label7, Qt::LeftButton);  // on a control: not the window's surface
  EXPECT_EQ(w.dialogs.modalShown, 0);
  QTest::mouseDClick(w.form.get(), Qt::LeftButton, {}, QPoint(300, 20));
  EXPECT_EQ(w.dialogs.modalShown, 1);
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// Every action without a mouse: Tab reaches the fields and the buttons in
// use, in the order of the layout, and keys do what the buttons do.
TEST(Keyboard, TabReachesEveryActionAndShortcutsRunThem) {
  testing::Window w("fw=01.02");
  w.start();
  app::TForm1& f = *w.form;
  f.SpeedButton8->setVisible(true);
  // The control that has the focus (a combo box's own edit field counts as
  // the box), Tab after Tab.
  const auto focused = [] {
    QWidget* widget = QApplication::focusWidget();
    if (widget && qobject_cast<QComboBox*>(widget->parentWidget())) return widget->parentWidget();
    return widget;
  };
  f.Edit1->setFocus();
  QList<QWidget*> chain;
  for (int i = 0; i < 9; ++i) {
    chain << focused();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(chain, (QList<QWidget*>{f.Edit1, f.ComboBox1, f.ComboBox2, f.ComboBox3, f.ComboBox4, f.SpeedButton4,
                                    f.SpeedButton8, f.SpeedButton2, f.Edit1}));

  // F5 refreshes: the horn is asked, and its new version shows.
  w.horn().state.firmwareMinor = 0x03;
  QTest::keyClick(&f, Qt::Key_F5);
  w.settle();
  EXPECT_EQ(f.StatusBar2->panelText(1), "F/W Ver: 01.03");
  // Ctrl+Return applies what the fields hold.
  f.Edit1->setText("42");
  QTest::keyClick(&f, Qt::Key_Return, Qt::ControlModifier);
  w.settle();
  EXPECT_EQ(w.horn().state.address, 42);
  // So does Enter in the address field.
  f.Edit1->setText("43");
  QTest::keyClick(f.Edit1, Qt::Key_Return);
  w.settle();
  EXPECT_EQ(w.horn().state.address, 43);
  // Space and Enter on a focused button press it.
  w.horn().state.firmwareMinor = 0x04;
  f.SpeedButton2->setFocus();
  QTest::keyClick(f.SpeedButton2, Qt::Key_Space);
  w.settle();
  EXPECT_EQ(f.StatusBar2->panelText(1), "F/W Ver: 01.04");
  w.horn().state.firmwareMinor = 0x05;
  QTest::keyClick(f.SpeedButton2, Qt::Key_Return);
  w.settle();
  EXPECT_EQ(f.StatusBar2->panelText(1), "F/W Ver: 01.05");
  // Ctrl+K opens the key dialog.
  const int shown = w.dialogs.modalShown;
  QTest::keyClick(&f, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(w.dialogs.modalShown, shown + 1);
}

// A text field as X11's are: it claims Ctrl+U and Ctrl+K for its own line
// editing (deleting the line's start and end). Qt's offscreen platform binds
// neither, so the tests give their fields this behaviour themselves.
class X11LineEditing : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() != Qt::ControlModifier || (key->key() != Qt::Key_U && key->key() != Qt::Key_K)) return false;
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();  // the field wants it: no shortcut runs
      return false;
    }
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (auto* box = qobject_cast<QComboBox*>(watched)) edit = box->lineEdit();
    if (edit) edit->clear();
    return true;
  }
};

// The window's shortcuts work wherever the focus is: a text field does not
// take them for its own line editing, and its text stays.
TEST(Keyboard, ShortcutsWinOverTheFieldsLineEditing) {
  testing::Window w;
  w.start();
  app::TForm1& f = *w.form;
  f.SpeedButton8->setVisible(true);
  f.show();
  QApplication::setActiveWindow(&f);
  X11LineEditing x11;
  for (QLineEdit* field : f.findChildren<QLineEdit*>()) field->installEventFilter(&x11);
  for (QComboBox* box : f.findChildren<QComboBox*>()) box->installEventFilter(&x11);
  for (QWidget* field : QList<QWidget*>{f.Edit1, f.ComboBox1, f.ComboBox2, f.ComboBox3, f.ComboBox4}) {
    SCOPED_TRACE(field->objectName().toStdString());
    field->setFocus();
    QWidget* typing = QApplication::focusWidget();
    ASSERT_TRUE(typing);
    auto* box = qobject_cast<QComboBox*>(field);
    const QString before = box ? box->currentText() : f.Edit1->text();
    QTest::keyClick(typing, Qt::Key_End);
    const int keyDialogs = w.dialogs.modalShown;
    QTest::keyClick(typing, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(w.dialogs.modalShown, keyDialogs + 1) << "Ctrl+K opens the key dialog";
    // The update begins by looking for the loader: here none is found, which
    // it says in a box.
    const auto updateSteps = [&] { return w.dialogs.fileTitles.size() + w.dialogs.errors.size(); };
    const auto stepsBefore = updateSteps();
    QTest::keyClick(typing, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(updateSteps(), stepsBefore + 1) << "Ctrl+U starts the update";
    EXPECT_EQ(box ? box->currentText() : f.Edit1->text(), before);
  }
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// Under a dark desktop theme the caption and the group title keep their hue
// and become readable (4.5:1); under a light one they are the designed
// colours.
// Contrast ratios as the web's accessibility guidelines compute them, the
// published figures of well-known pairs.
TEST(Theme, ContrastRatiosAreTheAccessibilityGuidelinesOnes) {
  struct Case {
    QColor a, b;
    double ratio;
  };
  for (const Case& c : {Case{Qt::white, Qt::black, 21.0}, Case{QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
                        Case{QColor(0x77, 0x77, 0x77), Qt::white, 4.48}, Case{Qt::blue, Qt::white, 8.59},
                        Case{Qt::red, Qt::white, 4.00}, Case{QColor(0x99, 0x08, 0x08), QColor(0x22, 0x20, 0x20), 1.85},
                        Case{Qt::white, Qt::white, 1.0}}) {
    SCOPED_TRACE(c.a.name().toStdString() + " on " + c.b.name().toStdString());
    EXPECT_NEAR(app::contrastRatio(c.a, c.b), c.ratio, 0.01);
    EXPECT_DOUBLE_EQ(app::contrastRatio(c.a, c.b), app::contrastRatio(c.b, c.a));
  }
}

TEST(Theme, CaptionColoursAreReadableOnDarkAndDesignedOnLight) {
  const QPalette light = QApplication::palette();
  QPalette dark = light;
  for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
    dark.setColor(role, QColor(0x2d, 0x2d, 0x2d));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Text, Qt::white);
  struct Case {
    const char* name;
    QPalette palette;
    bool designed;  // exactly the designed colours
  };
  for (const Case& c : {Case{"light", light, true}, Case{"dark", dark, false}}) {
    SCOPED_TRACE(c.name);
    QApplication::setPalette(c.palette);
    {
      testing::Window w;
      w.start();
      w.form->Timer1Timer();
      w.settle();
      const QColor background = w.form->palette().color(QPalette::Window);
      const QColor caption = w.form->Label1->palette().color(QPalette::WindowText);
      const QColor group = w.form->Label7->palette().color(QPalette::WindowText);
      if (c.designed) {
        EXPECT_EQ(caption, QColor(Qt::blue));
        EXPECT_EQ(group, QColor(0, 0, 128));
      } else {
        EXPECT_GE(app::contrastRatio(caption, background), 4.5);
        EXPECT_GE(app::contrastRatio(group, background), 4.5);
        EXPECT_EQ(caption.hslHue(), QColor(Qt::blue).hslHue());
        EXPECT_EQ(group.hslHue(), QColor(0, 0, 128).hslHue());
      }
      // The red of a missing horn, too.
      w.bus->unplugHorn(0);
      QCoreApplication::processEvents();
      const QColor red = w.form->Label1->palette().color(QPalette::WindowText);
      if (c.designed) EXPECT_EQ(red, QColor(Qt::red));
      else EXPECT_GE(app::contrastRatio(red, background), 4.5);
      // And the key dialog's "Wrong key".
      w.key->show();
      const QColor wrong = w.key->Label2->palette().color(QPalette::WindowText);
      if (c.designed) EXPECT_EQ(wrong, QColor(0xC0, 0x00, 0x00));
      else EXPECT_GE(app::contrastRatio(wrong, w.key->palette().color(QPalette::Window)), 4.5);
      w.key->hide();
    }
    QApplication::setPalette(light);
  }
}

// The reason a horn cannot be used is cut to the status bar's panel; a click
// on it, or F1, shows it whole with what to do.
TEST(Reason, TheWholeReasonIsShownByAClickOrF1) {
  testing::Window w("openfail");
  w.start();
  const QString detail = w.form->StatusBar2->panelText(0);
  EXPECT_TRUE(detail.contains("Give this user access to its HID device")) << detail.toStdString();
  const QRect panel = w.form->StatusBar2->panelRect(0);
  QTest::mouseClick(w.form->StatusBar2, Qt::LeftButton, {}, panel.center());
  EXPECT_EQ(w.dialogs.errors, QStringList{detail});
  QTest::keyClick(w.form.get(), Qt::Key_F1);
  EXPECT_EQ(w.dialogs.errors, (QStringList{detail, detail}));
}

// The full-text box has a second button beside OK: Escape and closing it
// (Alt+F4, the title bar's X) still close it, as OK does.
TEST(Reason, TheFullTextBoxClosesWithEscapeOrItsCloseButton) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "close");
    bool closedByUs = false;
    QTimer::singleShot(50, [escape] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      if (escape) QTest::keyClick(box, Qt::Key_Escape);
      else box->close();
    });
    // Should neither work, the box is pressed OK here rather than left open.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&closedByUs] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        closedByUs = true;
        box->defaultButton()->click();
      }
    });
    guard.start(5000);
    app::Dialogs dialogs;
    EXPECT_FALSE(dialogs.detailBox(nullptr, "Update F/W", "Cancelled.", app::Severity::Warning));
    EXPECT_FALSE(closedByUs);
  }
}

}  // namespace
}  // namespace orva
