/*
 * Converts file names, and opens, writes and compares files, returning a failed open or write as a
 * Status whose message names the path or gives the system's reason. The two open functions leave
 * the caller's QFile open, and writeOutput then writes to it; writeFileWhole opens and finishes
 * its own file. Failed opens keep Error's default Fault::Input, while failed writes carry
 * Fault::Output.
 */
#include "base/files.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace orva {

namespace {

Error cannotOpen(const QString& path, const QString& reason) {
  return Error(QStringLiteral("cannot open '%1': %2").arg(path, reason));
}

}  // namespace

QString decodeFileName(const QByteArray& bytes) { return QString::fromLocal8Bit(bytes); }

QByteArray encodeFileName(const QString& name) { return name.toLocal8Bit(); }

Status openInputFile(QFile& file, const QString& path) {
  const QFileInfo info(path);
  if (info.isDir()) return cannotOpen(path, QStringLiteral("Is a directory"));
  // A missing path passes both checks and fails in open(), whose own reason is then given.
  if (info.exists() && !info.isFile()) return cannotOpen(path, QStringLiteral("not a regular file"));
  file.setFileName(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return cannotOpen(path, file.errorString());
  return {};
}

Status openOutputFile(QFile& file, const QString& path) {
  file.setFileName(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
    return cannotOpen(path, file.errorString());
  return {};
}

Status writeOutput(QFile& file, const QByteArray& bytes, int /*waitMs*/) {
  // A short write and the -1 of a failed one both differ from the size; empty bytes succeed, as 0
  // == 0.
  if (file.write(bytes) == bytes.size()) return {};
  return Error(file.errorString(), Fault::Output);
}

Status writeFileWhole(const QString& path, const QByteArray& bytes, Readers /*readers*/, int /*waitMs*/) {
  // Windows gives a file the folder's access rights: the user's own folders
  // are the user's.
  const auto failed = [&](const QString& reason) {
    return Error(QStringLiteral("cannot write '%1': %2").arg(QDir::toNativeSeparators(path), reason), Fault::Output);
  };
  const QFileInfo info(path);
  if (info.isDir()) return failed(QStringLiteral("Is a directory"));
  if (info.exists() && !info.isFile()) return failed(QStringLiteral("not a regular file"));
  QSaveFile out(path);
  // The bytes go to a temporary file that commit() renames over path, so a failure before that
  // leaves the old contents whole. Without the fallback, a folder that takes no temporary file is
  // an error, not an overwrite in place.
  out.setDirectWriteFallback(false);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) return failed(out.errorString());
  return {};
}

bool sameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath();
  // A missing file has an empty canonical path; without the first test two missing files would
  // count as the same.
  return !ca.isEmpty() && ca.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
}

}  // namespace orva
