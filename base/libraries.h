// The libraries the programs use, with their licences: one list
// (base/libraries.txt, made into orva_libraries.h by the build) for the
// command line's --licenses and the window's about entry.
#pragma once

#include <QString>

#include <vector>

namespace orva {

struct Library {
  QString name;
  QString version;  // the version this build has of it; empty where the build could not tell
  QString licence;  // SPDX form, "LGPL-3.0-only"
  // Windows: the Debian source package it was built from; Linux: the Debian
  // package that installs it.
  QString package;
};

// Every library of this platform's build, in the list's order.
std::vector<Library> libraries();

// Where the licence texts and notices are: the licenses folder beside the
// program on Windows, the Debian packages' copyright files on Linux.
QString licencesPlace();

// The program's name and version (PROGRAM, "orva-usb 1.0.0"), then one line
// per library (name, version, licence) and where their licences are.
QString librariesText(const QString& program);

}  // namespace orva
