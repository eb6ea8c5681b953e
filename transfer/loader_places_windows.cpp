#include "transfer/image.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace orva {

// Beside the programs (the folder the zip unpacked into), then orva-usb in
// %LOCALAPPDATA% and %ProgramData%.
QStringList loaderSearchPath(const QString& currentDirectory) {
  QStringList folders{currentDirectory};
  if (QCoreApplication::instance()) folders << QCoreApplication::applicationDirPath();
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    // Qt lists the program's folder and its data subfolder here too: the
    // program's folder is already in, and nobody installs into the others.
    if (QCoreApplication::instance() && data.startsWith(QCoreApplication::applicationDirPath())) continue;
    folders << data + QStringLiteral("/orva-usb");
  }
  return loaderPlaces(folders);
}

QString loaderPlacesText() {
  return QStringLiteral("the current directory, then beside the programs, then orva-usb in %LOCALAPPDATA% and "
                        "%ProgramData%");
}

}  // namespace orva
