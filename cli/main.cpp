#include "cli/cli.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("orva-usb"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ORVA_VERSION));
  return orva::cli::run(argc, argv);
}
