// The window's thread never writes or reads a report: every operation that
// reaches the horn runs as a job, and the controller counts each report
// made on the thread the window gave it. Scans (listing and opening
// devices) stay on the window's thread; they exchange no report.
#include "tests/app/window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orva {
namespace {

using testing::Window;

// A working directory with the loader and the files the operations take.
struct Folder {
  Folder() : previous(QDir::currentPath()) {
    QDir::setCurrent(dir.path());
    write("RunRAM_UpdateFW.bin", QByteArray(300, 'L'));
  }
  ~Folder() { QDir::setCurrent(previous); }
  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
  QTemporaryDir dir;
  QString previous;
};

// The poll half a second after a scan, as the timer runs it.
void poll(Window& w) {
  w.form->Timer1Timer();
  w.settle();
}

struct GuiCase {
  const char* name;
  const char* horn;  // simulation options
  std::function<void(Window&, Folder&)> run;
};

class GuiThreadTest : public ::testing::TestWithParam<GuiCase> {};

TEST_P(GuiThreadTest, NoReportOnTheWindowsThread) {
  const GuiCase& c = GetParam();
  Folder folder;
  Window w(QString::fromLatin1(c.horn));
  w.start();  // the start-up scan, on the window's thread
  poll(w);
  const int before = w.bus->reports();
  c.run(w, folder);
  w.settle();
  w.waitForFlash();

  EXPECT_TRUE(w.dialogs.exceptions.isEmpty()) << w.dialogs.exceptions.join('|').toStdString();
  EXPECT_GT(w.bus->reports(), before) << "the operation reached the horn";
  EXPECT_EQ(w.bus->reportsOnWatchedThread(), 0) << "reports written or read on the window's thread";
}

INSTANTIATE_TEST_SUITE_P(
    Window, GuiThreadTest,
    ::testing::Values(
        GuiCase{"PollAfterScan", "", [](Window& w, Folder&) { poll(w); }},
        GuiCase{"Refresh", "", [](Window& w, Folder&) { w.form->SpeedButton2Click(); }},
        GuiCase{"RefreshSilentHorn", "noreply", [](Window& w, Folder&) { w.form->SpeedButton2Click(); }},
        GuiCase{"Apply", "",
                [](Window& w, Folder&) {
                  w.form->Edit1->setText("17");
                  w.form->SpeedButton4->click();
                }},
        GuiCase{"SendBinFile", "",
                [](Window& w, Folder& f) {
                  w.dialogs.nextFile = f.write("raw.bin", QByteArray(130, 'R'));
                  w.form->SpeedButton3Click();
                }},
        GuiCase{"Channel", "",
                [](Window& w, Folder&) {
                  w.form->CheckBox1->setVisible(true);  // hidden in the shipped window, wired all the same
                  w.form->CheckBox1->click();
                }},
        GuiCase{"CallLoader", "", [](Window& w, Folder&) { w.form->SpeedButton6Click(); }},
        GuiCase{"JumpLoader", "", [](Window& w, Folder&) { w.form->SpeedButton7Click(); }},
        GuiCase{"Update", "",
                [](Window& w, Folder& f) {
                  w.dialogs.nextFile = f.write("fw.bin", QByteArray("\x01\x02\xFF", 3));
                  w.form->SpeedButton8Click();
                }},
        GuiCase{"Recover", "pending=700",
                [](Window& w, Folder&) {
                  w.dialogs.answer = true;
                  w.form->recoverHorn();
                }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orva
