/*
 * Lists the loader's places on POSIX systems, highest priority first, as findLoader stops at the
 * first that exists.
 */
#include "transfer/image.h"

#include <QDir>
#include <QStandardPaths>

namespace orva {

QStringList loaderSearchPath(const QString& currentDirectory) {
  QStringList folders{currentDirectory, QStringLiteral("/usr/share/orva-usb"), QStringLiteral("/usr/local/share/orva-usb")};
  // These may repeat the two fixed folders; loaderPlaces keeps the earlier entry.
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
    folders << data + QStringLiteral("/orva-usb");
  return loaderPlaces(folders);
}

QString loaderPlacesText() {
  // Must match the order searched above.
  return QStringLiteral("the current directory, then /usr/share/orva-usb, /usr/local/share/orva-usb and orva-usb "
                        "in each XDG data folder ($XDG_DATA_HOME, $XDG_DATA_DIRS)");
}

}  // namespace orva
