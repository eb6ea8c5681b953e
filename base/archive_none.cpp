/*
 * Takes the place of the libarchive code in a build without that library: both functions fail at
 * once and leave the path untouched.
 */
#include "base/archive.h"

namespace orva {

namespace {

Error noArchives(const QString& path) {
  return Error(QStringLiteral("cannot write '%1': this build of the tool has no archive library").arg(path), Fault::Output);
}

}  // namespace

Status writeArchive(const QString& path, const std::vector<ArchiveFile>&) { return noArchives(path); }

Result<std::vector<ArchiveFile>> readArchive(const QString& path) { return noArchives(path); }

}  // namespace orva
