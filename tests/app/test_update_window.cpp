// The service key dialog, "Update F/W" and "Send Bin File" in the window.
#include "tests/app/window_fixture.h"

#include "link/trace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orva {
namespace {

using testing::Window;

#ifdef ORVA_TEST_SERVICE_KEY
const QString kKey = ORVA_TEST_SERVICE_KEY;
#endif

// Types text and Enter into the key dialog while it is shown modally.
void typeKey(Window& w, const QString& text) {
  w.dialogs.onModal = [text](QDialog* dialog) {
    dialog->show();
    auto* edit = static_cast<app::TForm2*>(dialog)->Edit1;
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  };
  w.form->FormDblClick();
}

TEST(KeyDialog, RightKeyRevealsUpdateForTheRestOfTheRun) {
#ifndef ORVA_TEST_SERVICE_KEY
  GTEST_SKIP() << "this build knows only the key's digest";
#else
  Window w;
  w.start();
  EXPECT_EQ(w.key->windowTitle(), "RD Key!");
  EXPECT_EQ(w.key->Edit1->echoMode(), QLineEdit::Password);
  typeKey(w, kKey);
  EXPECT_TRUE(w.form->SpeedButton8->isVisible());
  EXPECT_FALSE(w.key->isVisible()) << "closed";
  EXPECT_EQ(w.key->Edit1->text(), kKey) << "kept for the next opening";
  EXPECT_FALSE(w.form->logLines().join('\n').contains(kKey)) << "the key is never logged";

  w.key->Edit1->clear();
  typeKey(w, "wrong");
  EXPECT_TRUE(w.form->SpeedButton8->isVisible()) << "nothing hides it again";
#endif
}

// A wrong key shows nothing more of the window: the dialog says so under
// its field, which it empties for the next try; typing again takes the
// words away.
TEST(KeyDialog, AWrongKeyIsSaidAndCleared) {
#ifndef ORVA_TEST_SERVICE_KEY
  GTEST_SKIP() << "this build knows only the key's digest";
#else
  for (const QString& typed : {kKey + " ", QString(), kKey.chopped(1)}) {
    SCOPED_TRACE(typed.toStdString());
    Window w;
    w.start();
    typeKey(w, typed);
    EXPECT_FALSE(w.form->SpeedButton8->isVisible());
    EXPECT_TRUE(w.key->isVisible()) << "stays open for the next try";
    EXPECT_EQ(w.key->Edit1->text(), "");
    EXPECT_TRUE(w.key->Label2->isVisible());
    EXPECT_EQ(w.key->Label2->text(), "Wrong key");
    QTest::keyClicks(w.key->Edit1, "5");
    EXPECT_FALSE(w.key->Label2->isVisible());
    w.key->close();
  }
#endif
}

// The window makes its key dialog at the first double click, once, and the
// right key typed into it shows "Update F/W" as in a given one.
TEST(KeyDialog, MadeAtTheFirstDoubleClickOnly) {
  Window w({}, true, /*giveKeyDialog=*/false);
  w.start();
  EXPECT_TRUE(w.form->findChildren<app::TForm2*>().isEmpty());
  QList<QDialog*> shown;
  w.dialogs.onModal = [&shown](QDialog* dialog) { shown << dialog; };
  w.form->FormDblClick();
  w.form->FormDblClick();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_EQ(w.form->findChildren<app::TForm2*>().size(), 1);
  EXPECT_EQ(shown[0]->windowTitle(), "RD Key!");
#ifdef ORVA_TEST_SERVICE_KEY
  typeKey(w, kKey);
  EXPECT_TRUE(w.form->SpeedButton8->isVisible());
#endif
}

// A working directory with the loader in it, for the length of a test.
struct UpdateFolder {
  UpdateFolder() : previous(QDir::currentPath()) { QDir::setCurrent(dir.path()); }
  ~UpdateFolder() { QDir::setCurrent(previous); }
  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
  QTemporaryDir dir;
  QString previous;
};

TEST(UpdateWindow, UpdateTransfersTheImageAndJumps) {
  UpdateFolder folder;
  folder.write("RunRAM_UpdateFW.bin", QByteArray(300, 'L'));
  Window w;
  w.start();
  w.dialogs.nextFile = folder.write("fw.bin", QByteArray("\x01\x02\xFF", 3));
  w.form->SpeedButton8Click();
  w.waitForFlash();

  EXPECT_TRUE(w.dialogs.errors.isEmpty());
  EXPECT_TRUE(w.dialogs.exceptions.isEmpty());
  EXPECT_TRUE(w.horn().lastImage.accepted);
  EXPECT_EQ(w.horn().state.loaderJumps, 1);
  const QString dir = QDir::toNativeSeparators(folder.dir.path());
  const QStringList log = w.form->logLines();
  const qsizetype start = log.lastIndexOf("DIR Str=>" + dir);
  ASSERT_GT(start, 0) << "logged again by the update";
  EXPECT_EQ(log[start + 1], "Loader Fname => " + QDir::toNativeSeparators(dir + "/RunRAM_UpdateFW.bin"));
  EXPECT_EQ(log[start + 2], "FW FileLength => 3");
  // The horn is asked for its version first, then the image goes.
  EXPECT_GT(log.indexOf("FLen=>8211, blkcnt => 129"), start + 2);
  EXPECT_TRUE(log.contains("Last Transfer=> 2040,8256, Len:19"));
  EXPECT_EQ(w.form->Gauge1->maxValue(), 8211 - 64);
  EXPECT_EQ(w.form->Gauge1->percentDone(), 100);
  EXPECT_EQ(w.form->Gauge1->foreColor(), QColor(Qt::red));
}

TEST(UpdateWindow, RefusalsSendNothing) {
  struct Case {
    const char* name;
    int loaderSize;    // -1: no loader
    int firmwareSize;  // -1: the file dialog is cancelled
    QStringList errors;
    bool pickTheLoader = false;
  };
  const std::vector<Case> cases = {
      {"Cancelled", 300, -1, {}},
      {"TooLarge", 300, 2097153, {"File Size > 2MB"}},
      {"NoLoader", -1, 10, {"<no loader>"}},
      {"EmptyFirmware", 300, 0, {"The firmware file '<dir>/fw.bin' is empty; nothing was sent."}},
      {"EmptyLoader", 0, 10, {"The loader '<loader>' is empty; nothing was sent."}},
      {"TheLoaderAsFirmware", 300, 10, {"'<loader>' is the loader RunRAM_UpdateFW.bin, not a firmware file: pick the "
                                        "firmware"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFolder folder;
    if (c.loaderSize >= 0) folder.write("RunRAM_UpdateFW.bin", QByteArray(c.loaderSize, 'L'));
    Window w;
    w.start();
    const std::size_t before = w.horn().accepted.size();
    const QString loader = QDir::toNativeSeparators(QDir::currentPath() + "/RunRAM_UpdateFW.bin");
    w.dialogs.nextFile = c.firmwareSize < 0 ? QString() : folder.write("fw.bin", QByteArray(c.firmwareSize, 'F'));
    if (c.pickTheLoader) w.dialogs.nextFile = loader;
    w.form->SpeedButton8->setVisible(true);
    w.dialogs.answer = c.loaderSize >= 0;  // without a loader: not picked now
    w.form->SpeedButton8->click();
    w.waitForFlash();
    EXPECT_EQ(w.horn().accepted.size(), before);
    EXPECT_TRUE(w.dialogs.exceptions.isEmpty()) << w.dialogs.exceptions.join('|').toStdString();
    if (c.errors == QStringList{"<no loader>"}) {
      // Every folder once, cleanly, and where to put the file.
#ifdef _WIN32
      // Beside the programs serves every user, the user's own data folder only them.
      const QString systemFolders = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + " (every user)\n" +
                                    QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) +
                                    "\\orva-usb (only you)";
#else
      const QString systemFolders = "/usr/share/orva-usb (every user)\n/usr/local/share/orva-usb (every user)\n";
#endif
      EXPECT_TRUE(w.dialogs.errors.isEmpty());
      ASSERT_EQ(w.dialogs.questions.size(), 1);
      const QString& box = w.dialogs.questions[0];
      EXPECT_TRUE(box.endsWith("\n\nChoose the loader file now?")) << box.toStdString();
      EXPECT_TRUE(w.dialogs.fileTitles.isEmpty()) << "answered no: no file dialog";
      EXPECT_TRUE(box.startsWith("The loader RunRAM_UpdateFW.bin was not found. Put it into one of these folders:\n" +
                                 QDir::toNativeSeparators(folder.dir.path()) + " (the current folder)\n" + systemFolders))
          << box.toStdString();
      EXPECT_FALSE(box.contains("//")) << box.toStdString();
#ifndef _WIN32
      EXPECT_TRUE(box.contains(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/orva-usb (only you)"))
          << box.toStdString();
#endif
      continue;
    }
    QStringList errors;
    for (QString e : c.errors) errors << e.replace("<dir>", folder.dir.path()).replace("<loader>", loader);
    EXPECT_EQ(w.dialogs.errors, errors) << w.dialogs.errors.join('|').toStdString();
    if (c.firmwareSize >= 0 && c.loaderSize > 0) {
      EXPECT_EQ(w.dialogs.fileTitles, QStringList{"Open Firmware"});
      EXPECT_EQ(w.dialogs.fileFilters, QStringList{"Firmware (*.bin);;All files (*)"});
    }
  }
}

// A loader found nowhere may be picked in the window; it is remembered for
// the next update, also of a later run.
TEST(UpdateWindow, ALoaderPickedWhenNoneIsFoundIsRemembered) {
  UpdateFolder folder;  // the current directory, without a loader
  QTemporaryDir elsewhere;
  const QString loader = elsewhere.filePath("my-loader.bin");
  {
    QFile f(loader);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300, 'L'));
  }
  Window w;
  w.start();
  w.form->SpeedButton8->setVisible(true);
  w.dialogs.files = {loader, folder.write("fw.bin", QByteArray(1000, 'F'))};
  w.form->SpeedButton8->click();
  w.waitForFlash();
  EXPECT_EQ(w.dialogs.fileTitles, (QStringList{"Open Loader", "Open Firmware"}));
  EXPECT_EQ(w.horn().lastImage.firmwareLength, 1000u) << "the picked loader went out with the image";

  // Next time it is used without asking.
  w.dialogs.questions.clear();
  w.dialogs.fileTitles.clear();
  w.dialogs.nextFile = folder.write("fw2.bin", QByteArray(500, 'G'));
  w.form->SpeedButton8->click();
  w.waitForFlash();
  EXPECT_EQ(w.dialogs.fileTitles, QStringList{"Open Firmware"});
  ASSERT_EQ(w.dialogs.questions.size(), 1);
  EXPECT_TRUE(w.dialogs.questions[0].startsWith("Update ")) << "only the flash's own question";
}

// Started from a menu, the current directory is the home folder: the loader
// a workshop installed in a data folder is found there, and the log says
// which one was used.
TEST(UpdateWindow, TheLoaderIsFoundInTheDataFolders) {
  UpdateFolder folder;
#ifdef _WIN32
  // Windows has no search path to point elsewhere: the user's own data
  // folder (%LOCALAPPDATA%), left as it was found.
  const QString dataPath = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (QFileInfo::exists(dataPath + "/orva-usb/RunRAM_UpdateFW.bin")) GTEST_SKIP() << "a loader is installed here";
  const bool made = !QFileInfo::exists(dataPath + "/orva-usb");
  struct Cleanup {
    QString path;
    bool removeFolder;
    ~Cleanup() {
      QFile::remove(path + "/orva-usb/RunRAM_UpdateFW.bin");
      if (removeFolder) QDir(path).rmdir("orva-usb");
    }
  } cleanup{dataPath, made};
#else
  QTemporaryDir data;
  const QString dataPath = data.path();
  const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
  qputenv("XDG_DATA_DIRS", (QDir::tempPath() + "/nowhere:" + dataPath).toLocal8Bit());
#endif
  ASSERT_TRUE(QDir(dataPath).mkpath("orva-usb"));
  QFile loader(dataPath + "/orva-usb/RunRAM_UpdateFW.bin");
  ASSERT_TRUE(loader.open(QIODevice::WriteOnly));
  loader.write(QByteArray(300, 'L'));
  loader.close();

  Window w;
  w.start();
  w.dialogs.nextFile = folder.write("fw.bin", QByteArray("\x01\x02\xFF", 3));
  w.form->SpeedButton8Click();
  w.waitForFlash();
#ifndef _WIN32
  qputenv("XDG_DATA_DIRS", savedDirs);
#endif

  EXPECT_TRUE(w.dialogs.errors.isEmpty()) << w.dialogs.errors.join('|').toStdString();
  EXPECT_TRUE(w.horn().lastImage.accepted);
  EXPECT_TRUE(w.form->logLines().contains("Loader Fname => " +
                                          QDir::toNativeSeparators(dataPath + "/orva-usb/RunRAM_UpdateFW.bin")))
      << w.form->logLines().join('\n').toStdString();
}

// The image reached the horn but the restart command did not: the horn runs
// its old firmware, and the window says the update failed.
TEST(UpdateWindow, AFailedRestartIsAFailedUpdate) {
  UpdateFolder folder;
  folder.write("RunRAM_UpdateFW.bin", QByteArray(300, 'L'));
  Window w("drop=131");  // the information request, the header and the 129 data reports of an 8211-byte image
  w.start();
  w.dialogs.nextFile = folder.write("fw.bin", QByteArray("\x01\x02\xFF", 3));
  w.form->SpeedButton8Click();
  w.waitForFlash();
  EXPECT_EQ(w.horn().state.loaderJumps, 0);
  EXPECT_EQ(w.horn().transfer.image.size(), 8211u);
  // What happened, then what to do next; F1 tells the same after the
  // scans that followed (the horn gone, or back).
  const QString said = "The firmware image was sent, but \"Jump Loader\" could not be sent: device disconnected. The "
                       "horn was not restarted.\n\nThe horn keeps its firmware. Once Refresh (F5) shows the horn, "
                       "update again.";
  EXPECT_EQ(w.dialogs.errors, QStringList{said});
  w.form->SpeedButton1Click();
  QTest::keyClick(w.form.get(), Qt::Key_F1);
  ASSERT_EQ(w.dialogs.errors.size(), 2);
  EXPECT_TRUE(w.dialogs.errors[1].startsWith(said)) << w.dialogs.errors[1].toStdString();
  EXPECT_EQ(w.dialogs.detailTitles, QStringList{"Update F/W"});
}

TEST(UpdateWindow, TheTraceFileIsNeverTakenAsFirmware) {
  UpdateFolder folder;
  folder.write("RunRAM_UpdateFW.bin", QByteArray(300, 'L'));
  Trace trace;
  const QString tracePath = folder.dir.filePath("wire.trace");
  ASSERT_TRUE(trace.open(tracePath));
  Window w;
  w.session().setTrace(&trace);
  w.start();
  const std::size_t before = w.horn().accepted.size();
  w.dialogs.nextFile = tracePath;
  w.form->SpeedButton8->setVisible(true);
  w.form->SpeedButton8->click();
  w.waitForFlash();
  EXPECT_EQ(w.horn().accepted.size(), before);
  EXPECT_EQ(w.dialogs.exceptions,
            QStringList{"cannot use '" + tracePath + "': it is the file the wire trace is written to"});
}

TEST(UpdateWindow, UnplugMidTransferLeavesTheHornNotJumpedAndSaysSo) {
  UpdateFolder folder;
  folder.write("RunRAM_UpdateFW.bin", QByteArray(8192, 'L'));
  Window w("drop=100");
  w.start();
  w.dialogs.nextFile = folder.write("fw.bin", QByteArray(20000, 'F'));
  w.form->SpeedButton8Click();
  w.waitForFlash();
  EXPECT_EQ(w.horn().state.loaderJumps, 0);
  ASSERT_EQ(w.dialogs.errors.size(), 1);
  EXPECT_TRUE(w.dialogs.errors[0].contains("did not complete")) << w.dialogs.errors[0].toStdString();
  EXPECT_TRUE(w.dialogs.errors[0].contains("not restarted"));
  EXPECT_FALSE(w.form->logLines().filter(QRegularExpression("^Transfer failed=> ")).isEmpty());
  QCoreApplication::processEvents();  // the bus reports the loss
  EXPECT_EQ(w.form->Label1->text(), "Device not found !! ");
}

TEST(UpdateWindow, SendBinFileSendsTheFileAsItIs) {
  UpdateFolder folder;
  Window w;
  w.start();
  w.dialogs.nextFile = folder.write("raw.bin", QByteArray(130, 'R'));
  w.form->SpeedButton3Click();
  w.settle();
  EXPECT_EQ(w.horn().transfer.image, std::vector<std::uint8_t>(130, 'R'));
  EXPECT_TRUE(w.form->logLines().contains("FileLength => 130"));
  EXPECT_EQ(w.form->logLines().last(), "Last Transfer=> 00C0,192, Len:2");

  w.dialogs.nextFile = folder.write("huge.bin", QByteArray(2097153, 'R'));
  const std::size_t before = w.horn().accepted.size();
  w.form->SpeedButton3Click();
  w.settle();
  EXPECT_EQ(w.dialogs.errors, QStringList{"File Size > 2MB"});
  EXPECT_EQ(w.horn().accepted.size(), before);
}

}  // namespace
}  // namespace orva
