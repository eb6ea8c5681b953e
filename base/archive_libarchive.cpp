#include "base/archive.h"

#include "base/files.h"

#include <QDateTime>
#include <QDir>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace orva {

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

QString reasonOf(archive* a) {
  const char* text = archive_error_string(a);
  return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

// libarchive hands the compressed bytes here; the file is written whole
// afterwards.
la_ssize_t collect(archive*, void* sink, const void* data, size_t size) {
  static_cast<QByteArray*>(sink)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
  return static_cast<la_ssize_t>(size);
}

}  // namespace

Status writeArchive(const QString& path, const std::vector<ArchiveFile>& files) {
  const QString where = QStringLiteral("cannot write '%1': ").arg(QDir::toNativeSeparators(path));
  QByteArray bytes;
  {
    ArchivePtr a(archive_write_new(), archive_write_free);
    if (!a) return Error(where + QStringLiteral("out of memory"), Fault::Output);
    if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK || archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
        archive_write_open(a.get(), &bytes, nullptr, collect, nullptr) != ARCHIVE_OK)
      return Error(where + reasonOf(a.get()), Fault::Output);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const ArchiveFile& f : files) {
      std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
      const QByteArray name = f.name.toUtf8();
      archive_entry_set_pathname_utf8(entry.get(), name.constData());
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0600);
      archive_entry_set_size(entry.get(), f.bytes.size());
      archive_entry_set_mtime(entry.get(), now, 0);
      if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK ||
          archive_write_data(a.get(), f.bytes.constData(), static_cast<size_t>(f.bytes.size())) != f.bytes.size())
        return Error(where + reasonOf(a.get()), Fault::Output);
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK) return Error(where + reasonOf(a.get()), Fault::Output);
  }
  return writeFileWhole(path, bytes, Readers::OwnerOnly);
}

Result<std::vector<ArchiveFile>> readArchive(const QString& path) {
  const QString where = QStringLiteral("cannot read '%1': ").arg(QDir::toNativeSeparators(path));
  ArchivePtr a(archive_read_new(), archive_read_free);
  if (!a) return Error(where + QStringLiteral("out of memory"), Fault::Input);
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  const QByteArray file = QFile::encodeName(path);
  if (archive_read_open_filename(a.get(), file.constData(), 65536) != ARCHIVE_OK)
    return Error(where + reasonOf(a.get()), Fault::Input);
  std::vector<ArchiveFile> files;
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    ArchiveFile f;
    const char* name = archive_entry_pathname_utf8(entry);
    f.name = name ? QString::fromUtf8(name) : QString::fromLocal8Bit(archive_entry_pathname(entry));
    char buffer[65536];
    la_ssize_t n = 0;
    while ((n = archive_read_data(a.get(), buffer, sizeof buffer)) > 0) f.bytes.append(buffer, static_cast<qsizetype>(n));
    if (n < 0) return Error(where + reasonOf(a.get()), Fault::Input);
    files.push_back(std::move(f));
  }
  if (rc != ARCHIVE_EOF) return Error(where + reasonOf(a.get()), Fault::Input);
  return files;
}

}  // namespace orva
