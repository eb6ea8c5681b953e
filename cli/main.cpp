#include "base/console.h"
#include "cli/cli.h"
#include "cli/terminal.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  orva::holdStandardStreams();
  // Before any thread starts: every thread then leaves the signals to the
  // watcher.
  orva::cli::watchSignals();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("orva-usb"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ORVA_VERSION));
  return orva::cli::run(argc, argv);
}
