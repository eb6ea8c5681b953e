/*
 * Packs named byte arrays into a gzip-compressed tar in memory, hands the finished bytes to
 * writeFileWhole, and unpacks an archive file into the same values. Each libarchive call goes
 * through a table of function pointers that la() fills at its first call, so both directions look
 * at the table's error text before they use a pointer. Errors from libarchive are read off the
 * archive handle while it is still alive. No partial result leaves either function: a failure on
 * any entry fails the whole call.
 */
#include "base/archive.h"

#include "base/files.h"
#include "base/library_loader.h"

#include <QDateTime>
#include <QDir>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace orva {

namespace {

// libarchive, loaded when a bundle is first written or read: the window's
// start does without it and the libraries behind it (XML, crypto,
// compressors). Linked in where it is a static library.
struct La {
  // Each pointer takes its type from libarchive's own declaration, so calls through the table are
  // checked against the header. Naming a function inside decltype does not link it.
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_write_new) write_new = nullptr;
  decltype(&::archive_write_free) write_free = nullptr;
  decltype(&::archive_write_add_filter_gzip) write_add_filter_gzip = nullptr;
  decltype(&::archive_write_set_format_pax_restricted) write_set_format_pax_restricted = nullptr;
  decltype(&::archive_write_open) write_open = nullptr;
  decltype(&::archive_write_header) write_header = nullptr;
  decltype(&::archive_write_data) write_data = nullptr;
  decltype(&::archive_write_close) write_close = nullptr;
  decltype(&::archive_entry_new) entry_new = nullptr;
  decltype(&::archive_entry_free) entry_free = nullptr;
  decltype(&::archive_entry_set_pathname_utf8) entry_set_pathname_utf8 = nullptr;
  decltype(&::archive_entry_set_filetype) entry_set_filetype = nullptr;
  decltype(&::archive_entry_set_perm) entry_set_perm = nullptr;
  decltype(&::archive_entry_set_size) entry_set_size = nullptr;
  decltype(&::archive_entry_set_mtime) entry_set_mtime = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_filter_all) read_support_filter_all = nullptr;
  decltype(&::archive_read_support_format_all) read_support_format_all = nullptr;
  decltype(&::archive_read_open_filename) read_open_filename = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  QString error;  // why it could not be loaded; empty when it was
};

// One list serves both ways of filling the table. A function added to La has to be added here too,
// or its pointer stays null without any error being set.
#define ORVA_ARCHIVE_FUNCTIONS(F)                                                                                    \
  F(error_string) F(write_new) F(write_free) F(write_add_filter_gzip) F(write_set_format_pax_restricted)             \
  F(write_open) F(write_header) F(write_data) F(write_close) F(entry_new) F(entry_free) F(entry_set_pathname_utf8)   \
  F(entry_set_filetype) F(entry_set_perm) F(entry_set_size) F(entry_set_mtime) F(entry_filetype) F(entry_pathname)   \
  F(entry_pathname_utf8) F(read_new) F(read_free) F(read_support_filter_all) F(read_support_format_all)              \
  F(read_open_filename) F(read_next_header) F(read_data)

const La& la() {
  // A local static is initialised once, even when several threads arrive together. A failed load
  // is kept as well: later calls return the same error text and do not try again.
  static const La loaded = [] {
    La l;
#ifdef ORVA_ARCHIVE_STATIC
// For example, error_string becomes l.error_string = &::archive_error_string.
#define ORVA_TAKE(name) l.name = &::archive_##name;
    ORVA_ARCHIVE_FUNCTIONS(ORVA_TAKE)
#undef ORVA_TAKE
#else
    static QLibrary library(QStringLiteral("archive"), 13);  // libarchive.so.13; never unloaded
    FunctionLoader resolve(library, QStringLiteral("the archive library"));
// The symbol's name is pasted from two literals: entry_new is looked up as "archive_entry_new".
#define ORVA_RESOLVE(name) resolve(l.name, "archive_" #name);
    ORVA_ARCHIVE_FUNCTIONS(ORVA_RESOLVE)
#undef ORVA_RESOLVE
    l.error = resolve.problem();
#endif
    return l;
  }();
  return loaded;
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// The text belongs to the handle, so it is copied into a QString before the handle is freed. Needs
// a loaded table, as it calls through la() itself.
QString reasonOf(archive* a) {
  const char* text = la().error_string(a);
  return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

// libarchive hands the compressed bytes here; the file is written whole
// afterwards.
la_ssize_t collect(archive*, void* sink, const void* data, size_t size) {
  // sink is the QByteArray that writeArchive passed to write_open. Returning the full size tells
  // libarchive that all the bytes were taken.
  static_cast<QByteArray*>(sink)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
  return static_cast<la_ssize_t>(size);
}

}  // namespace

Status writeArchive(const QString& path, const std::vector<ArchiveFile>& files) {
  const QString where = QStringLiteral("cannot write '%1': ").arg(QDir::toNativeSeparators(path));
  const La& l = la();
  if (!l.error.isEmpty()) return Error(where + l.error, Fault::Output);
  QByteArray bytes;
  {
    // The handle lives in an inner scope and bytes outside it, because collect appends to bytes
    // for as long as the handle exists.
    ArchivePtr a(l.write_new(), l.write_free);
    if (!a) return Error(where + QStringLiteral("out of memory"), Fault::Output);
    // Filter and format have to be chosen before the archive is opened. Comparing with ARCHIVE_OK
    // makes a warning a failure too.
    if (l.write_add_filter_gzip(a.get()) != ARCHIVE_OK || l.write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
        l.write_open(a.get(), &bytes, nullptr, collect, nullptr) != ARCHIVE_OK)
      return Error(where + reasonOf(a.get()), Fault::Output);
    // Taken once, so that all entries carry the same time.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const ArchiveFile& f : files) {
      std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(l.entry_new(), l.entry_free);
      const QByteArray name = f.name.toUtf8();
      l.entry_set_pathname_utf8(entry.get(), name.constData());
      l.entry_set_filetype(entry.get(), AE_IFREG);
      l.entry_set_perm(entry.get(), 0600);
      // A tar header stands before the data and states its length, so the size is set before
      // write_header.
      l.entry_set_size(entry.get(), f.bytes.size());
      l.entry_set_mtime(entry.get(), now, 0);
      // write_data returns the count it took, or a negative number on error; for a file of 10
      // bytes anything but 10 fails the archive.
      if (l.write_header(a.get(), entry.get()) != ARCHIVE_OK ||
          l.write_data(a.get(), f.bytes.constData(), static_cast<size_t>(f.bytes.size())) != f.bytes.size())
        return Error(where + reasonOf(a.get()), Fault::Output);
    }
    // Closing writes the end of the tar and of the gzip stream through collect, so bytes is
    // complete only after it. It is called explicitly because unique_ptr would drop the result of
    // write_free.
    if (l.write_close(a.get()) != ARCHIVE_OK) return Error(where + reasonOf(a.get()), Fault::Output);
  }
  // The path is first touched here, so a failure above leaves a file already there as it was.
  return writeFileWhole(path, bytes, Readers::OwnerOnly);
}

Result<std::vector<ArchiveFile>> readArchive(const QString& path) {
  const QString where = QStringLiteral("cannot read '%1': ").arg(QDir::toNativeSeparators(path));
  const La& l = la();
  if (!l.error.isEmpty()) return Error(where + l.error, Fault::Input);
  ArchivePtr a(l.read_new(), l.read_free);
  if (!a) return Error(where + QStringLiteral("out of memory"), Fault::Input);
  // Reading is wider than writing: the compression and the format are detected from the content,
  // not assumed to be gzip and tar.
  l.read_support_filter_all(a.get());
  l.read_support_format_all(a.get());
  const QByteArray file = QFile::encodeName(path);
  if (l.read_open_filename(a.get(), file.constData(), 65536) != ARCHIVE_OK)
    return Error(where + reasonOf(a.get()), Fault::Input);
  std::vector<ArchiveFile> files;
  archive_entry* entry = nullptr;
  // Declared outside the loop, as its last value tells the archive's end from an error.
  int rc = ARCHIVE_OK;
  while ((rc = l.read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    // Folders, links and other special entries are passed over; the next read_next_header skips
    // their data.
    if (l.entry_filetype(entry) != AE_IFREG) continue;
    ArchiveFile f;
    const char* name = l.entry_pathname_utf8(entry);
    // The UTF-8 name is null when the stored name cannot be converted; its raw bytes are then read
    // in the local encoding.
    f.name = name ? QString::fromUtf8(name) : QString::fromLocal8Bit(l.entry_pathname(entry));
    char buffer[65536];
    // The entry is read until 0 comes back: 100000 bytes arrive as 65536, then 34464, then 0.
    la_ssize_t n = 0;
    while ((n = l.read_data(a.get(), buffer, sizeof buffer)) > 0) f.bytes.append(buffer, static_cast<qsizetype>(n));
    if (n < 0) return Error(where + reasonOf(a.get()), Fault::Input);
    files.push_back(std::move(f));
  }
  // The loop also stops on a warning or a damaged header; only ARCHIVE_EOF means that every entry
  // was seen.
  if (rc != ARCHIVE_EOF) return Error(where + reasonOf(a.get()), Fault::Input);
  return files;
}

}  // namespace orva
