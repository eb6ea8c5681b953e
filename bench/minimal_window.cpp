// The baseline of the window's start-up: the least a Qt Widgets program does
// to put a window of the same size on the screen, ended at its first paint.
#include <QApplication>
#include <QLabel>
#include <QTimer>

namespace {
class Window : public QLabel {
 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (!painted_) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    painted_ = true;
  }

 private:
  bool painted_ = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window window;
  window.setText(QStringLiteral("ORVA-Horn USB"));
  window.setFixedSize(343, 381);
  window.show();
  return app.exec();
}
