// A gzip-compressed tar archive of files given as values: the support
// bundle's container.
#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace orva {

struct ArchiveFile {
  QString name;  // a relative path inside the archive
  QByteArray bytes;
};

// Writes the archive at path whole, or leaves nothing there (no half
// archive under its name), as writeFileWhole does: readable by its owner
// only, as it may hold the station's records. Fails with the reason and the
// file's name.
Status writeArchive(const QString& path, const std::vector<ArchiveFile>& files);
// Reads an archive back: every regular file in it, in its order.
Result<std::vector<ArchiveFile>> readArchive(const QString& path);

}  // namespace orva
