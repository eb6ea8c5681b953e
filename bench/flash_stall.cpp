// The window during a firmware update: the longest its event loop goes
// without running, while a 2 MiB image goes to the simulated horn at the real
// horn's pace (one report per 1 ms frame). A window manager pings a window
// through that loop and calls it "not responding" after a few seconds
// without an answer.
//
//   flash-stall [--pace US] [--firmware BYTES]
// Prints "longest event-loop stall: N ms in a flash of S s (K reports)".
//
//   flash-stall --silent
// The same during Refresh and Apply on a horn that answered once and then
// fell silent (each of its reads takes the backend's whole second):
// "longest event-loop stall: N ms in Refresh and Apply on a silent horn".
#include "app/dialogs.h"
#include "app/tform1.h"
#include "sim/controller.h"
#include "sim/options.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Answers as a person who picked the firmware and waits for the end.
class Person : public orva::app::Dialogs {
 public:
  explicit Person(QString firmware) : firmware_(std::move(firmware)) {}
  void errorBox(QWidget*, const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
  void exceptionBox(QWidget*, const QString& text) override { errorBox(nullptr, text); }
  void resultBox(QWidget*, const QString& text, bool) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
  // Yes to the update itself, no to cancelling it.
  bool question(QWidget*, const QString&, const QString& text) override { return text.startsWith(QStringLiteral("Update ")); }
  QString openFile(QWidget*, const QString&, const QString&) override { return firmware_; }
  void showModal(QDialog*) override {}

 private:
  QString firmware_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int pace = 1000;
  int firmwareBytes = 2 * 1024 * 1024 - 8208;  // an image of 2 MiB
  const QStringList args = app.arguments();
  const bool silent = args.contains(QStringLiteral("--silent"));
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--pace") pace = args[i + 1].toInt();
    if (args[i] == "--firmware") firmwareBytes = args[i + 1].toInt();
  }

  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  const auto write = [&](const QString& name, int bytes) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write(QByteArray(bytes, 'F'));
    return f.fileName();
  };
  write("RunRAM_UpdateFW.bin", 4000);
  Person person(write("fw.bin", firmwareBytes));

  const auto options = orva::sim::parseOptions(QStringLiteral("pace=%1,fwafter=01.07").arg(pace));
  orva::app::TForm1::Setup setup;
  setup.simulated = true;
  setup.dialogs = &person;
  auto controller = std::make_unique<orva::sim::Controller>(*options);
  orva::sim::Horn& horn = *controller->horns().at(0);
  orva::app::TForm1 form(std::move(controller), setup);
  form.show();

  // A tick every 2 ms on the window's thread: the longest gap between two
  // ticks is the longest time the loop did not run.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0, longestAt = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(2);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if ((silent ? form.busy() : form.flashing()) && now - last > longest) {
      longest = now - last;
      longestAt = now;
    }
    last = now;
  });

  QElapsedTimer both;
  if (silent) {
    // Started once the horn has answered (the timer's request after the
    // scan), so that Apply is there to press.
    QTimer::singleShot(1000, [&] {
      horn.replies = false;
      clock.start();
      tick.start();
      both.start();
      // Apply first (the fields' settings, as the horn last answered):
      // Refresh on a silent horn greys them.
      form.SpeedButton4->click();
      if (!form.busy()) std::fprintf(stderr, "apply did not start\n");
      auto* step = new QTimer(&form);
      int stage = 0;
      QObject::connect(step, &QTimer::timeout, [&, step, stage]() mutable {
        if (form.busy()) return;
        if (stage++ == 0) {
          form.SpeedButton2->click();
          return;
        }
        step->stop();
        std::printf("longest event-loop stall: %.1f ms in Refresh and Apply on a silent horn (%.1f s)\n",
                    static_cast<double>(longest) / 1e6, static_cast<double>(both.elapsed()) / 1000);
        app.quit();
      });
      step->start(20);
    });
    return app.exec();
  }

  QElapsedTimer flash;
  QTimer::singleShot(500, [&] {
    clock.start();
    tick.start();
    flash.start();
    form.SpeedButton8->setVisible(true);
    form.SpeedButton8->click();
    QTimer* done = new QTimer(&form);
    QObject::connect(done, &QTimer::timeout, [&, done] {
      if (form.flashing()) return;
      done->stop();
      std::printf("longest event-loop stall: %.1f ms in a flash of %.1f s (%d bytes of image), ending %.2f s in\n",
                  static_cast<double>(longest) / 1e6, static_cast<double>(flash.elapsed()) / 1000,
                  firmwareBytes + 8208, static_cast<double>(longestAt) / 1e9);
      app.quit();
    });
    done->start(20);
  });
  return app.exec();
}
