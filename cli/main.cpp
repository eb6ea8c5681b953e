#include "base/console.h"
#include "cli/cli.h"
#include "cli/terminal.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

int main(int argc, char** argv) {
  orva::holdStandardStreams();
  // Before any thread starts: every thread then leaves the signals to the
  // watcher.
  orva::cli::watchSignals();
  std::unique_ptr<QCoreApplication> app;
  if (orva::cli::drawsCharts(argc, argv)) {
#ifndef Q_OS_WIN
    // No window is shown: the offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("orva-usb"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ORVA_VERSION));
  return orva::cli::run(argc, argv);
}
