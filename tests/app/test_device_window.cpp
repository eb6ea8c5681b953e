// What the window shows of the horn, and "Apply" end to end against the
// simulated horn.
#include "tests/app/window_fixture.h"

#include "base/archive.h"
#include "link/trace.h"
#include "tests/trace_text.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace orva {
namespace {

using testing::Window;

QColor labelColor(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

// Starts the window and runs the information request the timer would run.
void startAndQuery(Window& w) {
  w.start();
  ASSERT_TRUE(w.form->Timer1->isActive());
  w.form->Timer1Timer();
  w.settle();
}

TEST(DeviceWindow, HornIsShownHalfASecondAfterStart) {
  Window w("fw=01.0A");
  w.start();
  EXPECT_TRUE(w.form->Label1->text().isEmpty());
  QElapsedTimer clock;
  clock.start();
  while (w.form->Label1->text().isEmpty() && clock.elapsed() < 5000) QTest::qWait(10);
  EXPECT_GE(clock.elapsed(), 400);
  app::TForm1& f = *w.form;
  EXPECT_EQ(f.Label1->text(), "ORVA-Horn-MRTU, Alarm Horn ");
  EXPECT_EQ(labelColor(f.Label1), QColor(Qt::blue));
  EXPECT_EQ(f.StatusBar2->panelText(1), "F/W Ver: 01.0A");
  EXPECT_EQ(f.StatusBar3->panelText(1), "Device Address: 1,   Config: 115200,N,8,1");
  EXPECT_EQ(f.ComboBox1->currentText(), "115200");
  EXPECT_EQ(f.ComboBox1->currentIndex(), 10);
  EXPECT_FALSE(f.Timer1->isActive()) << "one request per scan, not a repeating timer";
}

// A trace of the window, played back as its horn: the window shows the same
// horn and does the same again, report for report.
TEST(DeviceWindow, ShowsTheHornOfAReplayedTrace) {
  QTemporaryDir dir;
  const QString source = dir.filePath("source.trace"), again = dir.filePath("again.trace");
  {
    Trace trace;
    ASSERT_TRUE(trace.open(source));
    trace.setTimed(true);
    Window w("fw=01.0A,address=17,parity=3", true, true, &trace);
    startAndQuery(w);
  }
  Trace trace;
  ASSERT_TRUE(trace.open(again));
  Window w("replay=" + source, true, true, &trace);
  startAndQuery(w);
  app::TForm1& f = *w.form;
  EXPECT_EQ(f.StatusBar2->panelText(1), "F/W Ver: 01.0A");
  EXPECT_EQ(f.StatusBar3->panelText(1), "Device Address: 17,   Config: 115200,E,8,1");
  QFile sourceFile(source), againFile(again);
  ASSERT_TRUE(sourceFile.open(QIODevice::ReadOnly) && againFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(againFile.readAll().toStdString(), testing::untimed(sourceFile.readAll()).toStdString());
}

TEST(DeviceWindow, ControlsFollowTheReportedSettings) {
  Window w("address=17,parity=3,stopbits=1");
  startAndQuery(w);
  app::TForm1& f = *w.form;
  EXPECT_EQ(f.Edit1->text(), "17");
  EXPECT_EQ(f.ComboBox2->currentText(), "Even");
  EXPECT_EQ(f.ComboBox4->currentText(), "2");
  w.horn().state.parity = 1;
  f.SpeedButton2Click();
  w.settle();
  EXPECT_EQ(f.ComboBox2->currentText(), "Odd");
  EXPECT_EQ(f.StatusBar3->panelText(1), "Device Address: 17,   Config: 115200,O,8,2");
}

TEST(DeviceWindow, UnlistedBaudRateShowsAsTheBoxText) {
  Window w;
  startAndQuery(w);
  app::TForm1& f = *w.form;
  ASSERT_EQ(f.ComboBox1->currentText(), "115200");
  w.horn().state.baudRate = 250000;
  f.SpeedButton2Click();
  w.settle();
  EXPECT_EQ(f.ComboBox1->currentIndex(), -1);
  EXPECT_EQ(f.ComboBox1->currentText(), "250000");
  EXPECT_EQ(f.StatusBar3->panelText(1), "Device Address: 1,   Config: 250000,N,8,1");

  // An Apply that changes only the address keeps the horn on its rate.
  f.Edit1->setText("5");
  f.SpeedButton4->click();
  w.settle();
  EXPECT_EQ(w.horn().state.address, 5);
  EXPECT_EQ(w.horn().state.baudRate, 250000u);
  EXPECT_EQ(f.ComboBox1->currentText(), "250000");

  w.horn().state.baudRate = 0x80000000u;
  f.SpeedButton2Click();
  w.settle();
  EXPECT_EQ(f.StatusBar3->panelText(1), "Device Address: 5,   Config: -2147483648,N,8,1");
}

TEST(DeviceWindow, OtherDeviceTypeChangesOnlyLabelAndFirmware) {
  Window w("type=B2,address=9");
  startAndQuery(w);
  app::TForm1& f = *w.form;
  EXPECT_EQ(f.Label1->text(), "Unknow Device ?? ");
  EXPECT_EQ(f.StatusBar2->panelText(1), "F/W Ver: --");
  EXPECT_EQ(f.Edit1->text(), "1");
  EXPECT_EQ(f.StatusBar3->panelText(1), "");
}

TEST(DeviceWindow, IgnoredOrMissingReplyChangesNothingButRefreshBlanksTheStatus) {
  Window w("address=5,fw=02.01");
  startAndQuery(w);
  app::TForm1& f = *w.form;
  ASSERT_EQ(f.Edit1->text(), "5");

  w.horn().state.signature = {1, 2, 3, 4};
  w.horn().state.address = 6;
  f.Timer1Timer();  // a request without the blanking
  w.settle();
  EXPECT_EQ(f.StatusBar2->panelText(1), "F/W Ver: 02.01");
  EXPECT_EQ(f.Edit1->text(), "5");

  f.SpeedButton2Click();
  w.settle();
  EXPECT_EQ(f.StatusBar2->panelText(1), "");
  EXPECT_EQ(f.StatusBar3->panelText(1), "");
  EXPECT_EQ(f.Label1->text(), "ORVA-Horn-MRTU, Alarm Horn ");
  EXPECT_EQ(f.Edit1->text(), "5");

  w.horn().state.signature = settings::ReplySignature;
  w.horn().replies = false;  // a read that times out is a failed reply, not the old one again
  f.SpeedButton2Click();
  w.settle();
  EXPECT_EQ(f.StatusBar2->panelText(1), "");
  EXPECT_EQ(f.Edit1->text(), "5");
}

struct ApplyCase {
  const char* name;
  const char* address;
  const char* baud;
  const char* parity;
  const char* stop;
  std::vector<std::uint8_t> bytes8to15;
  const char* summary;  // what the window shows after the read-back
};

class ApplyTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTest, SendsTheSettingsAndShowsWhatTheHornNowHolds) {
  const ApplyCase& c = GetParam();
  Window w;
  startAndQuery(w);
  app::TForm1& f = *w.form;
  f.Edit1->setText(c.address);
  f.ComboBox1->setEditText(c.baud);
  f.ComboBox2->setEditText(c.parity);
  f.ComboBox4->setEditText(c.stop);
  const std::size_t before = w.horn().accepted.size();

  f.SpeedButton4->click();
  w.settle();

  EXPECT_TRUE(w.dialogs.errors.isEmpty());
  EXPECT_TRUE(w.dialogs.exceptions.isEmpty());
  const auto& accepted = w.horn().accepted;
  ASSERT_EQ(accepted.size(), before + 2) << "the configuration, then the read-back";
  const auto& frame = accepted[before];
  EXPECT_EQ(frame[1], 0x36);
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 8, frame.begin() + 16), c.bytes8to15);
  EXPECT_EQ(accepted[before + 1][1], 0x02);
  EXPECT_EQ(f.StatusBar3->panelText(1), c.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ApplyTest,
    ::testing::Values(ApplyCase{"Listed", "17", "9600", "Even", "2", {0x11, 0, 0, 0x25, 0x80, 3, 3, 1},
                                "Device Address: 17,   Config: 9600,E,8,2"},
                      ApplyCase{"LowerCaseEvenIsOdd", "1", "115200", "even", "1", {1, 0, 1, 0xC2, 0, 1, 3, 0},
                                "Device Address: 1,   Config: 115200,O,8,1"},
                      ApplyCase{"HexAddressUnlistedBaud", "$F7", "250000", "None", "1",
                                {247, 0, 3, 0xD0, 0x90, 0, 3, 0}, "Device Address: 247,   Config: 250000,N,8,1"},
                      ApplyCase{"LeadingBlank", " 1", "300", "Odd", "x", {1, 0, 0, 1, 0x2C, 1, 3, 1},
                                "Device Address: 1,   Config: 300,O,8,2"}),
    [](const auto& p) { return std::string(p.param.name); });

// A rate off the box's list is asked for once: "no" sends nothing, "yes"
// sends it; a listed rate asks nothing.
TEST(DeviceWindow, ARateOffTheListIsAskedForOnce) {
  struct Case {
    const char* baud;
    bool answer;
    int questions;
    bool sent;
  };
  for (const Case& c : {Case{"96000", false, 1, false}, Case{"96000", true, 1, true}, Case{"19200", false, 0, true}}) {
    SCOPED_TRACE(std::string(c.baud) + (c.answer ? " yes" : " no"));
    Window w;
    startAndQuery(w);
    w.dialogs.answer = c.answer;
    w.form->ComboBox1->setEditText(c.baud);
    const std::size_t before = w.horn().accepted.size();
    w.form->SpeedButton4->click();
    w.settle();
    ASSERT_EQ(w.dialogs.questions.size(), c.questions);
    if (c.questions) {
      EXPECT_TRUE(w.dialogs.questions[0].startsWith("96000 baud is not one of the usual rates (300, 600,"));
      EXPECT_EQ(w.dialogs.questionTitles, QStringList{"Apply"}) << "asked under the button's name";
    }
    EXPECT_EQ(w.horn().accepted.size() > before, c.sent);
    EXPECT_EQ(w.horn().state.baudRate, c.sent ? QString(c.baud).toUInt() : 115200u);
  }
}

struct RefusedCase {
  const char* name;
  const char* address;
  const char* baud;
  const char* errorBox;  // what the box says
};

class ApplyRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ApplyRefusedTest, NothingIsSent) {
  const RefusedCase& c = GetParam();
  Window w("address=9");
  startAndQuery(w);
  app::TForm1& f = *w.form;
  f.Edit1->setText(c.address);
  f.ComboBox1->setEditText(c.baud);
  const std::size_t before = w.horn().accepted.size();

  f.SpeedButton4->click();
  w.settle();

  EXPECT_EQ(w.horn().accepted.size(), before);
  EXPECT_EQ(w.dialogs.errors, QStringList{c.errorBox});
  EXPECT_TRUE(w.dialogs.exceptions.isEmpty());
  EXPECT_EQ(w.horn().state.address, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ApplyRefusedTest,
    ::testing::Values(
        RefusedCase{"Zero", "0", "9600", "Device Address range must be 1 ~ 247"},
        RefusedCase{"Above247", "248", "9600", "Device Address range must be 1 ~ 247"},
        RefusedCase{"Negative", "-5", "9600", "Device Address range must be 1 ~ 247"},
        RefusedCase{"TrailingBlank", "1 ", "9600", "Device Address: '1 ' is not a valid integer value"},
        RefusedCase{"Empty", "", "9600", "Device Address: '' is not a valid integer value"},
        RefusedCase{"BadBaud", "17", "96OO", "BaudRate: '96OO' is not a valid integer value"},
        RefusedCase{"BaudZero", "17", "0", "BaudRate must be greater than 0"},
        RefusedCase{"BaudNegative", "17", "-1", "BaudRate must be greater than 0"},
        RefusedCase{"BaudAllOnes", "17", "$FFFFFFFF", "BaudRate must be greater than 0"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DeviceWindow, ApplyWithoutTargetDoesNothingAtAll) {
  Window w("horns=0");
  w.start();
  w.form->Edit1->setText("0");
  w.form->SpeedButton4->click();
  w.settle();
  EXPECT_TRUE(w.dialogs.errors.isEmpty());
  EXPECT_TRUE(w.dialogs.exceptions.isEmpty());
  w.form->SpeedButton2Click();
  w.settle();
  EXPECT_EQ(w.form->Label1->text(), "Device not found !! ");
}

TEST(DeviceWindow, ChannelCheckBoxesSendTheirState) {
  Window w;
  startAndQuery(w);
  w.form->CheckBox2->setVisible(true);  // hidden in the shipped window; the handler is wired all the same
  w.form->CheckBox2->click();
  w.settle();
  EXPECT_TRUE(w.horn().state.channels[1]);
  w.form->CheckBox2->click();
  w.settle();
  EXPECT_FALSE(w.horn().state.channels[1]);
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// What the window says of a horn that is silent, gone, or one of several.
TEST(DeviceWindowSays, SilenceAGoneHornAndWhichHornOfSeveral) {
  {
    testing::Window w("noreply");
    w.start();
    w.form->Timer1Timer();
    w.settle();
    EXPECT_EQ(w.form->Label1->text(), "Device not answering !! ");
    EXPECT_EQ(w.form->StatusBar2->panelText(0), "The horn did not answer");
    // The window's own way to recover it, not the command line's.
    EXPECT_TRUE(w.form->StatusBar2->toolTip().contains("after Recover (Ctrl+R)")) << w.form->StatusBar2->toolTip().toStdString();
    EXPECT_FALSE(w.form->Edit1->isEnabled()) << "no settings shown as if the horn had them";
  }
  {
    testing::Window w;
    w.start();
    w.form->Timer1Timer();
    w.settle();
    EXPECT_TRUE(w.form->Edit1->isEnabled());
    EXPECT_TRUE(w.form->SpeedButton4->isEnabled());
    w.bus->unplugHorn(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.form->Label1->text(), "Device not found !! ");
    for (QWidget* field : std::initializer_list<QWidget*>{w.form->Edit1, w.form->ComboBox1, w.form->SpeedButton4})
      EXPECT_FALSE(field->isEnabled()) << "a gone horn's settings are greyed";
    w.bus->plugHorn(0);
    QCoreApplication::processEvents();
    w.form->Timer1Timer();
    w.settle();
    EXPECT_TRUE(w.form->Edit1->isEnabled()) << "current again";
  }
  {
    // HID that cannot be used: said, not shown as an unplugged horn.
    testing::Window w("nohid");
    w.start();
    EXPECT_EQ(w.form->Label1->text(), "Device not found !! ");
    EXPECT_EQ(w.form->StatusBar2->panelText(0), "HID cannot be used");
    EXPECT_TRUE(w.form->StatusBar2->toolTip().startsWith("HID devices cannot be used on this system"))
        << w.form->StatusBar2->toolTip().toStdString();
  }
  {
    testing::Window w("horns=3");
    w.start();
    EXPECT_EQ(w.form->StatusBar2->panelText(0), "Get Device 3 of 3: SIM0003");
    EXPECT_TRUE(w.form->StatusBar2->toolTip().contains("the one chosen in the list")) << w.form->StatusBar2->toolTip().toStdString();
  }
}

// With several horns a list chooses the one in use, and the choice holds
// across a scan; with one horn there is no list.
TEST(DeviceWindow, ChoosesOneHornOfSeveral) {
  {
    testing::Window w;
    w.start();
    EXPECT_FALSE(w.form->hornChooser()->isVisible());
  }
  testing::Window w("horns=3");
  w.start();
  QComboBox* chooser = w.form->hornChooser();
  ASSERT_TRUE(chooser->isVisible());
  ASSERT_EQ(chooser->count(), 3);
  EXPECT_EQ(chooser->currentText(), "Horn 3: SIM0003");
  chooser->setCurrentIndex(0);
  emit chooser->activated(0);
  EXPECT_EQ(w.form->StatusBar2->panelText(0), "Get Device 1 of 3: SIM0001");
  w.form->Timer1Timer();
  w.settle();
  const std::size_t asked = w.horn(0).accepted.size();
  EXPECT_GT(asked, 0u) << "the chosen horn is asked";
  EXPECT_TRUE(w.horn(2).accepted.empty() || w.horn(2).accepted.size() < asked);

  // Another horn unplugged meanwhile: the choice stays.
  w.bus->unplugHorn(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(chooser->count(), 2);
  EXPECT_EQ(chooser->currentText(), "Horn 1: SIM0001");
  EXPECT_EQ(ops::hornOf(w.session()).serialNumber, "SIM0001");
}

// Among 32 horns one is found by typing part of its serial number (any
// case, anywhere in its entry); text that fits none, or several, leaves the
// horn in use as it was. Each horn's entry is marked busy while a job runs
// on it, then done or failed; the others stay unmarked.
TEST(DeviceWindow, FindsOneOfManyHornsBySerialAndMarksEach) {
  testing::Window w("horns=32,17:noreply");
  w.start();
  QComboBox* chooser = w.form->hornChooser();
  ASSERT_TRUE(chooser->isVisible());
  ASSERT_EQ(chooser->count(), 32);
  ASSERT_TRUE(chooser->isEditable());
  // The polls after each scan are asked for by hand here: none runs while
  // a person types.
  w.form->Timer1->stop();
  w.settle();
  const auto type = [&](const QString& text) {
    chooser->lineEdit()->selectAll();
    QTest::keyClicks(chooser->lineEdit(), text);
    QTest::keyClick(chooser->lineEdit(), Qt::Key_Return);
    if (chooser->completer()->popup()->isVisible()) QTest::keyClick(chooser->completer()->popup(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    w.form->Timer1->stop();
  };
  const auto markOf = [&](int horn) { return chooser->itemData(horn - 1, Qt::AccessibleDescriptionRole).toString(); };

  struct Typed {
    const char* text;
    const char* inUse;  // the horn in use after it
  };
  for (const Typed& t : {Typed{"0017", "SIM0017"}, Typed{"SIM000", "SIM0017"}, Typed{"nothing like it", "SIM0017"},
                         Typed{"sim0003", "SIM0003"}, Typed{"Horn 17: SIM0017", "SIM0017"}}) {
    SCOPED_TRACE(t.text);
    type(QString::fromLatin1(t.text));
    EXPECT_EQ(ops::hornOf(w.session()).serialNumber, t.inUse);
    EXPECT_TRUE(chooser->currentText().endsWith(t.inUse)) << chooser->currentText().toStdString();
    EXPECT_EQ(chooser->lineEdit()->text(), chooser->currentText()) << "the list shows the horn in use";
  }
  EXPECT_EQ(w.form->StatusBar2->panelText(0), "Get Device 17 of 32: SIM0017");

  // The silent horn: busy while it is asked, then failed.
  w.form->Timer1Timer();
  EXPECT_TRUE(w.form->busy());
  EXPECT_EQ(markOf(17), "busy");
  w.settle();
  EXPECT_EQ(markOf(17), "failed");
  EXPECT_TRUE(chooser->itemData(16, Qt::ToolTipRole).toString().startsWith("failed")) << chooser->itemData(16, Qt::ToolTipRole).toString().toStdString();
  EXPECT_FALSE(chooser->itemIcon(16).isNull());

  type("SIM0003");
  ASSERT_EQ(ops::hornOf(w.session()).serialNumber, "SIM0003");
  w.form->Timer1Timer();
  w.settle();
  for (int horn = 1; horn <= 32; ++horn)
    EXPECT_EQ(markOf(horn), horn == 17 ? "failed" : horn == 3 ? "done" : "") << "horn " << horn;
  EXPECT_TRUE(chooser->itemIcon(1).isNull());
}

// Another horn chosen: what the last one answered leaves the screen at
// once, and a silent one shows nothing of it, greyed.
TEST(DeviceWindow, ChoosingASilentHornShowsNothingOfTheLastOne) {
  testing::Window w("horns=2,1:noreply,2:fw=02.03");
  w.start();
  ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.form->StatusBar2->panelText(1).isEmpty(); }, 10000));
  w.settle();
  EXPECT_EQ(w.form->StatusBar2->panelText(1), "F/W Ver: 02.03");
  EXPECT_TRUE(w.form->Edit1->isEnabled());
  QComboBox* chooser = w.form->hornChooser();
  chooser->setCurrentIndex(0);
  emit chooser->activated(0);
  const auto nothingOfTheLast = [&w] {
    EXPECT_EQ(w.form->StatusBar2->panelText(1), "");
    EXPECT_EQ(w.form->StatusBar3->panelText(1), "");
    EXPECT_FALSE(w.form->Edit1->isEnabled());
    EXPECT_FALSE(w.form->ComboBox1->isEnabled());
  };
  nothingOfTheLast();
  w.form->Timer1Timer();
  w.settle();
  EXPECT_EQ(w.form->Label1->text(), "Device not answering !! ");
  nothingOfTheLast();
}

// Ctrl+R recovers a horn left in the middle of a transfer, asked once.
TEST(DeviceWindow, RecoversAHornLeftMidTransfer) {
  testing::Window w("pending=700");
  w.start();
  w.dialogs.answer = false;
  w.form->recoverHorn();
  EXPECT_FALSE(w.form->busy());
  EXPECT_EQ(w.dialogs.questions.size(), 1);
  EXPECT_EQ(w.dialogs.questionTitles, QStringList{"Recover"});
  w.dialogs.answer = true;
  w.form->recoverHorn();
  w.settle();
  ASSERT_EQ(w.dialogs.infos.size(), 1) << w.dialogs.errors.join('|').toStdString();
  EXPECT_TRUE(w.dialogs.infos[0].startsWith("The horn answers again after")) << w.dialogs.infos[0].toStdString();
  EXPECT_EQ(w.form->Label1->text(), "ORVA-Horn-MRTU, Alarm Horn ");
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// The full-text box's button (or Ctrl+Shift+S) saves a support bundle: what
// the window knows, the run's reports, and no secret.
TEST(DeviceWindow, SavesASupportBundle) {
  testing::Window w("openfail");
  w.start();
  w.dialogs.saveBundle = true;
  w.dialogs.nextSave = w.memory.filePath("bundle.tar.gz");
  QTest::keyClick(w.form.get(), Qt::Key_F1);
  ASSERT_EQ(w.dialogs.infos.size(), 1) << w.dialogs.errors.join('|').toStdString();
  EXPECT_TRUE(w.dialogs.infos[0].startsWith("The support bundle was saved to ")) << w.dialogs.infos[0].toStdString();
  const Result<std::vector<ArchiveFile>> files = readArchive(w.dialogs.nextSave);
  ASSERT_TRUE(files) << files.message().toStdString();
  QStringList names;
  for (const ArchiveFile& f : *files) names << f.name;
  EXPECT_TRUE(names.contains("list.json") && names.contains("tool.json") && names.contains("trace.txt"))
      << names.join(' ').toStdString();

  // A horn that answered: its last answer and the reports that brought it.
  testing::Window ok;
  ok.start();
  ok.form->Timer1Timer();
  ok.settle();
  ok.dialogs.nextSave = ok.memory.filePath("bundle.tar.gz");
  ok.form->saveSupportBundle();
  const Result<std::vector<ArchiveFile>> saved = readArchive(ok.dialogs.nextSave);
  ASSERT_TRUE(saved) << saved.message().toStdString();
  std::map<QString, QByteArray> by;
  for (const ArchiveFile& f : *saved) by[f.name] = f.bytes;
  EXPECT_TRUE(by["horn-1.json"].contains("\"serial_number\": \"SIM0001\"")) << by["horn-1.json"].toStdString();
  EXPECT_TRUE(by["trace.txt"].contains("R 65: 00 4F 52 56 41 A1")) << by["trace.txt"].left(300).toStdString();
}

}  // namespace
}  // namespace orva
