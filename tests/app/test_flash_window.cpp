// The window during a firmware update: it keeps answering, holds back what
// could disturb the horn, can cancel safely, and says what became of it.
#include "tests/app/window_fixture.h"

#include "record/local_store.h"
#include "record/recorder.h"

#include <QComboBox>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace orva {
namespace {

using testing::Window;

// A working directory with the loader in it, and a firmware file.
struct Flash {
  explicit Flash(int firmwareBytes) : previous(QDir::currentPath()) {
    QDir::setCurrent(dir.path());
    write("RunRAM_UpdateFW.bin", QByteArray(300, 'L'));
    firmware = write("fw.bin", QByteArray(firmwareBytes, 'F'));
  }
  ~Flash() { QDir::setCurrent(previous); }
  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
  // Starts the update the way a person does: the button, the file picked,
  // yes to what the window is about to do.
  void start(Window& w) {
    w.dialogs.nextFile = firmware;
    w.form->SpeedButton8->setVisible(true);
    const bool answer = w.dialogs.answer;
    w.dialogs.answer = true;
    w.form->SpeedButton8->click();
    w.dialogs.answer = answer;
    EXPECT_EQ(w.dialogs.questions.size(), 1);
    if (!w.dialogs.questions.isEmpty()) {
      // The version as the horn last answered; "--" before it did.
      EXPECT_TRUE(QRegularExpression(R"(^Update SIM0001 \((01\.00|--)\) with fw\.bin \((\d+\.\d\d MiB|\d+ KiB)\)\?$)")
                      .match(w.dialogs.questions[0])
                      .hasMatch())
          << w.dialogs.questions[0].toStdString();
    }
    w.dialogs.questions.clear();
  }
  QTemporaryDir dir;
  QString previous;
  QString firmware;
};

// Lets events run until the gauge has moved past a point of the flash.
void waitForGauge(Window& w, int percent) {
  for (int i = 0; i < 2000 && w.form->flashing() && w.form->Gauge1->percentDone() < percent; ++i) QTest::qWait(5);
}

TEST(FlashWindow, AnswersHoldsBackDeviceTrafficAndScansOnceAfter) {
  Flash flash(60000);  // 1066 reports at 1 ms each
  Window w("pace=1000,fwafter=01.07");
  w.start();
  flash.start(w);
  ASSERT_TRUE(w.form->flashing());
  waitForGauge(w, 20);
  EXPECT_TRUE(w.form->flashing());
  EXPECT_GE(w.form->Gauge1->percentDone(), 20) << "the gauge moves while the window runs its events";
  EXPECT_EQ(w.form->SpeedButton8->text(), "Cancel");
  for (QWidget* control : std::initializer_list<QWidget*>{w.form->Edit1, w.form->ComboBox1, w.form->SpeedButton4,
                                                           w.form->SpeedButton2})
    EXPECT_FALSE(control->isEnabled());
  // Typing and clicks meanwhile reach nothing, and come back to nothing later.
  QTest::keyClicks(w.form->Edit1, "9");
  w.form->SpeedButton2->click();
  // Devices come and go: the changes wait for the flash's end.
  const QString startsBefore = w.form->logLines().filter("Start").join('|');
  w.bus->plug(HidDeviceInfo{0x046D, 0xC077, "USB Optical Mouse", 9, 0, {}, {}});
  w.bus->plug(HidDeviceInfo{0x046D, 0xC078, "USB Keyboard", 9, 0, {}, {}});
  QTest::qWait(50);
  EXPECT_EQ(w.form->logLines().filter("Start").join('|'), startsBefore) << "no scan during the flash";

  w.waitForFlash();
  EXPECT_EQ(w.form->SpeedButton8->text(), "Update F/W");
  EXPECT_TRUE(w.form->Edit1->isEnabled());
  EXPECT_EQ(w.form->Edit1->text(), "1") << "nothing typed during the flash is replayed";
  EXPECT_EQ(w.dialogs.results, QStringList{"The firmware was updated: 01.00 -> 01.07."});
  EXPECT_EQ(w.dialogs.resultsAsWanted, QList<bool>{true});
  EXPECT_EQ(w.form->StatusBar2->panelText(0), "The firmware was updated: 01.00 -> 01.07.");
  EXPECT_EQ(w.form->Gauge1->foreColor(), QColor(Qt::darkGreen)) << "the gauge says it went as wanted";
  EXPECT_EQ(w.form->StatusBar2->panelText(1), "F/W Ver: 01.07");
  EXPECT_TRUE(w.form->session().devices().size() >= 3) << "one scan after the flash saw the new devices";
  // Its full text is no error.
  QTest::keyClick(w.form.get(), Qt::Key_F1);
  EXPECT_EQ(w.dialogs.infos, QStringList{"The firmware was updated: 01.00 -> 01.07."});
  EXPECT_TRUE(w.dialogs.errors.isEmpty());
}

// The button, Escape and closing the window each ask once, then cancel
// safely: the horn keeps its firmware and takes commands right after.
TEST(FlashWindow, ACancelAsksOnceAndTheHornKeepsItsFirmware) {
  enum class How { Button, Escape, Close };
  for (const How how : {How::Button, How::Escape, How::Close}) {
    SCOPED_TRACE(static_cast<int>(how));
    Flash flash(60000);
    Window w("pace=1000,fwafter=01.07,restart=0");
    w.start();
    flash.start(w);
    waitForGauge(w, 10);
    ASSERT_TRUE(w.form->flashing());
    switch (how) {
      case How::Button:
        w.form->SpeedButton8->click();
        w.form->SpeedButton8->click();  // a second click does not ask again
        break;
      case How::Escape:
        QTest::keyClick(w.form.get(), Qt::Key_Escape);
        break;
      case How::Close:
        w.form->close();
        EXPECT_TRUE(w.form->isVisible()) << "it stays until the transfer has ended";
        break;
    }
    EXPECT_EQ(w.dialogs.questions.size(), 1);
    EXPECT_TRUE(w.dialogs.questions[0].startsWith("Cancel the firmware update? The horn keeps its firmware"));
    if (how != How::Close) {
      EXPECT_EQ(w.form->SpeedButton8->text(), "Cancelling...") << "the cancel under way shows";
      EXPECT_FALSE(w.form->SpeedButton8->isEnabled());
    }
    w.waitForFlash();
    const sim::Horn& horn = w.horn();
    EXPECT_EQ(horn.state.loaderJumps, 0);
    EXPECT_EQ(horn.state.restarts, 0);
    EXPECT_EQ(horn.transfer.blocksLeft, 0u) << "the horn expects nothing more";
    ASSERT_EQ(w.dialogs.results.size(), 1);
    EXPECT_TRUE(w.dialogs.results[0].startsWith("Cancelled: the rest of the transfer went out as zero reports"))
        << w.dialogs.results[0].toStdString();
    EXPECT_FALSE(w.dialogs.resultsAsWanted[0]);
    EXPECT_EQ(w.form->Gauge1->foreColor(), QColor(Qt::darkGray)) << "the gauge says it was cancelled";
    if (how == How::Close) {
      EXPECT_FALSE(w.form->isVisible()) << "closed once the flash ended";
    } else {
      // It answers at once with the firmware it had.
      w.form->SpeedButton2->click();
      w.settle();
      EXPECT_EQ(w.form->StatusBar2->panelText(1), "F/W Ver: 01.00");
    }
  }
}

// Once the image and "Jump Loader" are out, a cancel stops only the wait:
// the question says so, and so does the result.
TEST(FlashWindow, ACancelWhileWaitingStopsTheWaitOnly) {
  Flash flash(3000);
  Window w("fwafter=01.07,restart=600000");
  w.start();
  flash.start(w);
  QElapsedTimer clock;
  clock.start();
  while (w.form->StatusBar2->panelText(0) != "Waiting for the horn to come back" && clock.elapsed() < 10000)
    QTest::qWait(5);
  ASSERT_EQ(w.form->StatusBar2->panelText(0), "Waiting for the horn to come back");
  QTest::keyClick(w.form.get(), Qt::Key_Escape);
  ASSERT_EQ(w.dialogs.questions.size(), 1);
  EXPECT_TRUE(w.dialogs.questions[0].startsWith("Stop waiting for the horn? The image and \"Jump Loader\" were sent"))
      << w.dialogs.questions[0].toStdString();
  w.waitForFlash();
  EXPECT_EQ(w.horn().state.loaderJumps, 1);
  ASSERT_EQ(w.dialogs.results.size(), 1);
  EXPECT_TRUE(w.dialogs.results[0].startsWith("Cancelled while waiting for the horn's return")) << w.dialogs.results[0].toStdString();
  // In the window's words: its own button, not a command.
  EXPECT_TRUE(w.dialogs.results[0].contains("Refresh (F5) shows its version")) << w.dialogs.results[0].toStdString();
  EXPECT_FALSE(w.dialogs.results[0].contains("orva-usb")) << w.dialogs.results[0].toStdString();
}

TEST(FlashWindow, NoAnswerGoesOn) {
  Flash flash(20000);
  Window w("pace=1000,fwafter=01.07");
  w.start();
  w.dialogs.answer = false;
  flash.start(w);
  waitForGauge(w, 10);
  QTest::keyClick(w.form.get(), Qt::Key_Escape);
  EXPECT_EQ(w.dialogs.questions.size(), 1);
  w.waitForFlash();
  EXPECT_EQ(w.dialogs.results, QStringList{"The firmware was updated: 01.00 -> 01.07."});
}

// Lets events run until the status panel's text matches, or the flash ends.
QString waitForStatus(Window& w, const QRegularExpression& wanted) {
  for (int i = 0; i < 2000 && w.form->flashing(); ++i) {
    const QString now = w.form->StatusBar2->panelText(0);
    if (wanted.match(now).hasMatch()) return now;
    QTest::qWait(5);
  }
  return w.form->StatusBar2->panelText(0);
}

// While it runs, the status panel says how long the flash, then its cancel,
// still takes, in words that fit the panel; F1 says it whole.
TEST(FlashWindow, TheStatusSaysTheTimeLeftAndF1SaysItWhole) {
  Flash flash(200000);  // 3125 reports at 1 ms each at the least
  Window w("pace=1000,fwafter=01.07,restart=0");
  w.start();
  flash.start(w);
  const auto fits = [&w](const QString& text) {
    return w.form->StatusBar2->fontMetrics().horizontalAdvance(text) <= w.form->StatusBar2->panelRect(0).width() - 6;
  };
  const QString running = waitForStatus(w, QRegularExpression(R"(^Updating with fw\.bin: \d+ s left$)"));
  EXPECT_TRUE(QRegularExpression(R"(^Updating with fw\.bin: \d+ s left$)").match(running).hasMatch())
      << running.toStdString();
  EXPECT_TRUE(fits(running)) << running.toStdString();
  EXPECT_NE(w.form->Gauge1->foreColor(), QColor(Qt::red)) << "a healthy transfer is not drawn as a failure";
  QTest::keyClick(w.form.get(), Qt::Key_F1);
  ASSERT_EQ(w.dialogs.infos.size(), 1);
  EXPECT_TRUE(QRegularExpression(R"(^Updating SIM0001 \((01\.00|--)\) with fw\.bin: \d+ % sent, about \d+ s left\.)")
                  .match(w.dialogs.infos[0])
                  .hasMatch())
      << w.dialogs.infos[0].toStdString();
  EXPECT_EQ(w.dialogs.detailTitles, QStringList{"Update F/W"});

  QTest::keyClick(w.form.get(), Qt::Key_Escape);  // yes to the question
  const QString cancelling = waitForStatus(w, QRegularExpression(R"(^Cancelling safely: \d+ s left$)"));
  EXPECT_TRUE(QRegularExpression(R"(^Cancelling safely: \d+ s left$)").match(cancelling).hasMatch())
      << cancelling.toStdString();
  EXPECT_TRUE(fits(cancelling)) << cancelling.toStdString();
  QTest::keyClick(w.form.get(), Qt::Key_F1);
  ASSERT_EQ(w.dialogs.infos.size(), 2);
  EXPECT_TRUE(w.dialogs.infos[1].startsWith("Cancelling: the rest of the transfer goes out as zero reports, about "))
      << w.dialogs.infos[1].toStdString();
  w.waitForFlash();
  EXPECT_EQ(w.horn().transfer.blocksLeft, 0u);
}

// Results never say more than was seen.
TEST(FlashWindow, TheResultSaysWhatWasSeen) {
  struct Case {
    const char* options;
    const char* result;  // empty: an error box instead
    const char* error;
  };
  const std::vector<Case> cases = {
      {"restart=0", "The horn came back with firmware 01.00, the version it had before: it may have rejected the image.",
       ""},
      // Silent before (still taking an interrupted transfer): no version
      // after can confirm the image.
      {"pending=5,fwafter=01.07",
       "The horn came back with firmware 01.00, but its version before the update was unknown (it did not answer): "
       "nothing confirms that it took the image.",
       ""},
      {"signature=DEADBEEF", "",
       "The device's reply lacks the horn family's signature; no image was sent.\n\nThe horn keeps its firmware. "
       "Once Refresh (F5) shows the horn, update again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Flash flash(3000);
    Window w(c.options);
    w.start();
    flash.start(w);
    w.waitForFlash();
    // F1 afterwards says it again, under the update's caption and with the
    // same severity as the box did: a warning is no error.
    QTest::keyClick(w.form.get(), Qt::Key_F1);
    EXPECT_EQ(w.dialogs.detailTitles, QStringList{"Update F/W"});
    if (c.result[0]) {
      EXPECT_EQ(w.dialogs.results, QStringList{c.result});
      EXPECT_EQ(w.dialogs.resultsAsWanted, QList<bool>{false});
      EXPECT_EQ(w.dialogs.warnings, QStringList{c.result});
      EXPECT_TRUE(w.dialogs.errors.isEmpty()) << w.dialogs.errors.join('|').toStdString();
    } else {
      EXPECT_EQ(w.dialogs.errors, (QStringList{c.error, c.error}));
      EXPECT_TRUE(w.horn().transfer.dataReports.empty()) << "no image";
    }
  }
}

// The window records what it does to the horn, off its own thread: the
// information it shows, the settings it applies, each flash and how it
// ended. A record it cannot keep is said once.
TEST(RecordWindow, EachOperationIsRecorded) {
  QTemporaryDir records;
  Flash flash(20000);
  std::vector<record::Entry> entries;
  {
    Window w("fwafter=01.07,restart=0,pace=500");
    record::Settings settings;
    settings.localPath = records.filePath("record.sqlite");
    settings.station = "bench-w";
    w.form->setRecorder(std::make_unique<record::Recorder>(settings));
    w.start();
    for (int i = 0; i < 400 && w.form->StatusBar2->panelText(1).isEmpty(); ++i) QTest::qWait(5);
    w.form->Edit1->setText("7");
    w.form->SpeedButton4->click();
    w.settle();
    flash.start(w);
    w.waitForFlash();
    flash.start(w);
    w.form->askToCancelFlash();
    w.waitForFlash();
    // The commands that get no answer, and a raw send.
    w.form->SpeedButton6Click();
    w.settle();
    w.form->CheckBox1->setChecked(true);
    w.form->CheckBox1Click();
    w.settle();
    w.dialogs.nextFile = flash.write("raw.bin", QByteArray(700, 'R'));
    w.form->SpeedButton3Click();
    w.settle();
    EXPECT_TRUE(w.dialogs.errors.isEmpty()) << w.dialogs.errors.join('|').toStdString();
  }  // the window waits for its records as it goes
  record::Filter everything;
  everything.simulated = true;
  entries = record::LocalStore::open(records.filePath("record.sqlite")).value()->find(everything).value();
  std::map<QString, std::vector<record::Entry>> byOperation;
  for (const record::Entry& e : entries) byOperation[e.operation].push_back(e);
  ASSERT_GE(byOperation["info"].size(), 1u);
  EXPECT_EQ(byOperation["info"].back().settingsAfter, "address 1, 115200,N,8,1");
  ASSERT_EQ(byOperation["set"].size(), 1u);
  EXPECT_EQ(byOperation["set"][0].settingsBefore, "address 1, 115200,N,8,1");
  EXPECT_EQ(byOperation["set"][0].settingsAfter, "address 7, 115200,N,8,1");
  EXPECT_EQ(byOperation["set"][0].station, "bench-w");
  ASSERT_EQ(byOperation["update"].size(), 2u);
  const record::Entry& updated = byOperation["update"][1];  // newest first
  EXPECT_EQ(updated.result, "updated");
  EXPECT_EQ(updated.firmwareBefore, "01.00");
  EXPECT_EQ(updated.firmwareAfter, "01.07");
  EXPECT_EQ(updated.serial, "SIM0001");
  EXPECT_EQ(updated.fileName, "fw.bin");
  EXPECT_EQ(updated.fileSize, 20000);
  EXPECT_EQ(updated.fileSha256.size(), 64);
  EXPECT_EQ(byOperation["update"][0].result, "cancelled");
  EXPECT_EQ(updated.loaderName, "RunRAM_UpdateFW.bin");
  EXPECT_EQ(updated.loaderSha256.size(), 64);
  ASSERT_EQ(byOperation["loader"].size(), 1u);
  EXPECT_EQ(byOperation["loader"][0].detail, "call");
  ASSERT_EQ(byOperation["channel"].size(), 1u);
  EXPECT_EQ(byOperation["channel"][0].detail, "channel 0 on");
  ASSERT_EQ(byOperation["send"].size(), 1u);
  EXPECT_EQ(byOperation["send"][0].result, "sent");
  EXPECT_EQ(byOperation["send"][0].fileName, "raw.bin");
  EXPECT_EQ(byOperation["send"][0].fileSize, 700);

  QFile corrupt(records.filePath("corrupt.sqlite"));
  ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
  corrupt.write(QByteArray(4096, 'x'));
  corrupt.close();
  Window w;
  record::Settings settings;
  settings.localPath = corrupt.fileName();
  w.form->setRecorder(std::make_unique<record::Recorder>(settings));
  w.start();
  for (int i = 0; i < 3; ++i) w.form->SpeedButton2->click();
  for (int i = 0; i < 400 && w.dialogs.errors.isEmpty(); ++i) QTest::qWait(5);
  QTest::qWait(50);
  ASSERT_EQ(w.dialogs.errors.size(), 1) << "said once";
  EXPECT_TRUE(w.dialogs.errors[0].startsWith("Warning: the operation's record cannot be written now (the record '"))
      << w.dialogs.errors[0].toStdString();
  EXPECT_EQ(w.form->logLines().filter("Record => warning").size(), 1);

  // A station that requires its record: the box names the operation that
  // went through, in the same words as the command line.
  Window required;
  settings.required = true;
  required.form->setRecorder(std::make_unique<record::Recorder>(settings));
  required.start();
  required.form->Timer1Timer();
  required.settle();
  for (int i = 0; i < 400 && required.dialogs.errors.isEmpty(); ++i) QTest::qWait(5);
  ASSERT_FALSE(required.dialogs.errors.isEmpty());
  EXPECT_TRUE(required.dialogs.errors[0].startsWith("The information request went through, but its record could not be "
                                                    "written ("))
      << required.dialogs.errors[0].toStdString();
}

}  // namespace
}  // namespace orva
