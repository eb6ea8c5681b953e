/*
 * Turns the build's generated library rows into the text shown to a person. librariesText takes
 * the rows from libraries(), measures them, prints one aligned line for each and ends with the
 * answer of licencesPlace(). The platform's wording is fixed at compile time, and nothing is kept
 * between calls, so the licence folder is looked for afresh each time.
 */
#include "base/libraries.h"

#include "orva_libraries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace orva {

std::vector<Library> libraries() {
  std::vector<Library> all;
  for (const generated::LibraryRow& row : generated::kLibraryRows)
    all.push_back({QString::fromUtf8(row.name), QString::fromUtf8(row.version), QString::fromUtf8(row.licence),
                   QString::fromUtf8(row.package)});
  return all;
}

QString licencesPlace() {
#ifdef _WIN32
  // Taken from the program's own folder, not the current directory, so a QCoreApplication must
  // exist before this is called.
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/licenses");
  const QString place = QDir::toNativeSeparators(folder + QStringLiteral("/README.txt"));
  // Said as it is: a program copied without its folder has none beside it.
  if (!QFileInfo(folder).isDir())
    return place + QStringLiteral(" (not there: the zip and the installer carry it beside the program)");
  return place;
#else
  return QStringLiteral("/usr/share/doc/PACKAGE/copyright for each PACKAGE above; "
                        "this tool's own terms: /usr/share/doc/orva-usb/copyright");
#endif
}

QString librariesText(const QString& program) {
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  const std::vector<Library> all = libraries();
  // The version column starts at 1 because an empty version is printed as "?", which needs one
  // column even if no row has a version.
  int nameWidth = 0, versionWidth = 1, licenceWidth = 0;
  for (const Library& l : all) {
    nameWidth = std::max(nameWidth, static_cast<int>(l.name.size()));
    versionWidth = std::max(versionWidth, static_cast<int>(l.version.size()));
    licenceWidth = std::max(licenceWidth, static_cast<int>(l.licence.size()));
  }
  QString text = program + QLatin1Char('\n') +
                 (kWindows ? QStringLiteral("Libraries it carries, built from Debian 12's source packages:\n")
                           : QStringLiteral("Libraries it uses, from Debian's own packages:\n"));
  // Negative widths pad on the right: with a longest name of 7 characters, "zlib" gets three
  // spaces before the two that separate the columns. The licence is padded only on Linux, where
  // the package follows it; on Windows it ends the line.
  for (const Library& l : all) {
    // A version the build could not tell is not guessed.
    QString line = QStringLiteral("  %1  %2  ")
                       .arg(l.name, -nameWidth)
                       .arg(l.version.isEmpty() ? QStringLiteral("?") : l.version, -versionWidth);
    // On Linux each line names the package whose copyright file it is.
    line += kWindows ? l.licence : QStringLiteral("%1  %2").arg(l.licence, -licenceWidth).arg(l.package);
    text += line + QLatin1Char('\n');
  }
  return text + (kWindows ? QStringLiteral("Their licences, notices and sources: %1\n")
                          : QStringLiteral("Their licences and notices: %1\n"))
                    .arg(licencesPlace());
}

}  // namespace orva
