// The History window on a large record: how long it takes to paint its
// first rows, the longest its event loop goes without running while the
// table, once the whole record is in order, is dragged from top to bottom
// (300 jumps, a person pulling the scroll bar's thumb), and the memory it
// takes above what the program held before it opened.
//
//   history-window RECORD
// Prints "first rows: N ms; longest event-loop stall: N ms in K jumps over
// R rows; memory above the window's own: N MiB".
#include "app/dialogs.h"
#include "app/history_model.h"
#include "app/history_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <cstdio>

namespace {

// Nothing is asked of a person here; whatever would be shown is printed.
class Quiet : public orva::app::Dialogs {
 public:
  void errorBox(QWidget*, const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
  void exceptionBox(QWidget*, const QString& text) override { errorBox(nullptr, text); }
  void infoBox(QWidget*, const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
  void showModal(QDialog*) override {}
};

// A line of /proc/self/status in KiB ("VmHWM", "VmRSS").
long statusKiB(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong();
  return 0;
}

// Calls back at each paint of the table's rows.
class Painted : public QObject {
 public:
  explicit Painted(std::function<void()> then) : then_(std::move(then)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) QTimer::singleShot(0, this, then_);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> then_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: history-window RECORD\n");
    return 2;
  }
  const QString record = QString::fromLocal8Bit(argv[1]);
  Quiet dialogs;
  const long before = statusKiB("VmRSS");

  QElapsedTimer clock;
  clock.start();
  orva::app::HistoryWindow window(record, dialogs);
  window.resize(1000, 700);
  window.show();
  QTableView* table = window.table();
  orva::app::HistoryModel* model = window.model();

  // A tick every 2 ms on the window's thread: the longest gap between two
  // ticks is the longest time the loop did not run.
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(2);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last && now - last > longest) longest = now - last;
    last = now;
  });

  constexpr int kJumps = 300;
  qint64 firstRows = -1;
  int jump = 0;
  QTimer drag;
  drag.setInterval(16);  // a frame of a 60 Hz screen
  QObject::connect(&drag, &QTimer::timeout, [&] {
    QScrollBar* bar = table->verticalScrollBar();
    if (jump++ < kJumps) {
      bar->setValue(static_cast<int>(static_cast<qint64>(bar->maximum()) * jump / kJumps));
      return;
    }
    drag.stop();
    // What the last jumps asked for comes in before the end is told.
    QTimer::singleShot(500, [&] {
      std::printf("first rows: %lld ms; longest event-loop stall: %.1f ms in %d jumps over %d rows; "
                  "memory above the window's own: %.1f MiB\n",
                  static_cast<long long>(firstRows), static_cast<double>(longest) / 1e6, kJumps, model->rowCount(),
                  static_cast<double>(statusKiB("VmHWM") - before) / 1024);
      app.quit();
    });
  });
  // The drag starts once the whole record is in order.
  const auto dragOnceOrdered = [&] {
    if (firstRows < 0 || model->ordering() || drag.isActive() || jump) return;
    last = 0;
    tick.start();
    drag.start();
  };
  QObject::connect(model, &orva::app::HistoryModel::ordered, dragOnceOrdered);
  Painted painted([&] {
    // Rows with their texts, not the empty rows of a page still being read.
    if (firstRows >= 0 || !model->entryAt(0)) return;
    firstRows = clock.elapsed();
    dragOnceOrdered();
  });
  table->viewport()->installEventFilter(&painted);
  // A record that cannot be read never shows rows: said, not waited for.
  QTimer::singleShot(60000, [&] {
    if (firstRows >= 0) return;
    std::fprintf(stderr, "history-window: no rows within 60 s\n");
    app.exit(1);
  });
  return app.exec();
}
