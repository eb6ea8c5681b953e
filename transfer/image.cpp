#include "transfer/image.h"

#include "base/files.h"
#include "commands/one_way.h"
#include "link/trace.h"
#include "transfer/firmware_image.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <thread>

namespace orva {

namespace {

// Opens an input file; the trace file is refused, as its contents are what
// this run writes.
Status openInput(const Session& s, QFile& file, const QString& path) {
  if (s.trace() && s.trace()->isFile(path))
    return Error(QStringLiteral("cannot use '%1': it is the file the wire trace is written to").arg(path));
  return openInputFile(file, path);
}

// Reads a file of at most capacity bytes whole; its size is logged after
// the label. A larger one fails with kFileTooLarge.
Result<Image> readWhole(const Session& s, const QString& path, const QString& label, qint64 capacity) {
  QFile file;
  if (Status opened = openInput(s, file, path); !opened) return opened.error();
  Image bytes(static_cast<std::size_t>(capacity));
  const Result<InputRead> read = readInput(file, path, bytes.data(), capacity);
  if (!read) return read.error();
  s.log(label + QString::number(read->size));
  if (read->more) return Error(kFileTooLarge, Fault::TooLarge);
  bytes.resize(static_cast<std::size_t>(read->bytes));
  return bytes;
}

}  // namespace

Result<Image> loadSendFile(const Session& s, const QString& path) {
  // An empty file is sent as it is: a header that announces 0 bytes and no
  // data report (the operation warns of it).
  return readWhole(s, path, QStringLiteral("FileLength => "), protocol::kMaxFileSize);
}

Result<Image> loadLoader(const Session& s, const QString& path, QString* cut) {
  QFile file;
  if (Status opened = openInput(s, file, path); !opened) return opened.error();
  Image loader(protocol::kLoaderArea);
  const Result<InputRead> read = readInput(file, path, loader.data(), protocol::kLoaderArea);
  if (!read) return read.error();
  if (read->bytes == 0) return Error(QStringLiteral("The loader '%1' is empty; nothing was sent.").arg(path), Fault::Refused);
  loader.resize(static_cast<std::size_t>(read->bytes));
  if (read->more && cut)
    *cut = QStringLiteral("the loader '%1' is longer than its %2 bytes in the image (%3 bytes): only its first %2 go "
                          "to the horn")
               .arg(path)
               .arg(protocol::kLoaderArea)
               .arg(read->size);
  return loader;
}

Result<Image> loadFirmware(const Session& s, std::span<const std::uint8_t> loader, const QString& path) {
  const Result<Image> firmware = readWhole(s, path, QStringLiteral("FW FileLength => "), protocol::kMaxFileSize);
  if (!firmware) return firmware.error();
  if (firmware->empty()) return Error(QStringLiteral("The firmware file '%1' is empty; nothing was sent.").arg(path), Fault::Refused);
  return buildFirmwareImage(loader, *firmware);
}

QString loaderPath(const QString& directory) {
  // The root directory ends in its separator already.
  const QString folder = directory.endsWith(QLatin1Char('/')) || directory.endsWith(QLatin1Char('\\'))
                             ? directory.chopped(1)
                             : directory;
  return QDir::toNativeSeparators(folder + QLatin1Char('/') + kLoaderFileName);
}

QStringList loaderPlaces(const QStringList& folders) {
  QStringList places;
  for (const QString& folder : folders) {
    const QString place = loaderPath(QDir::cleanPath(folder));
    if (!places.contains(place)) places << place;
  }
  return places;
}

LoaderLookup findLoader(const QString& currentDirectory) {
  LoaderLookup lookup;
  for (const QString& place : loaderSearchPath(currentDirectory)) {
    lookup.tried << place;
    if (QFileInfo::exists(place)) {
      lookup.path = place;
      break;
    }
  }
  return lookup;
}

QString loaderMissingMessage(const LoaderLookup& lookup) {
  return QStringLiteral("cannot open '%1': No such file or directory (looked in: %2)")
      .arg(kLoaderFileName, lookup.tried.join(QStringLiteral(", ")));
}

QString loaderMissingAdvice(const LoaderLookup& lookup) {
  // Each folder says whom it serves: the order of the search mixes the
  // current folder, the user's own data folders and those of every user.
  const QString home = QDir::cleanPath(QDir::homePath()) + QLatin1Char('/');
  const QString current = QDir::cleanPath(QDir::currentPath());
  QStringList folders;
  for (const QString& place : lookup.tried) {
    const QString folder = QDir::cleanPath(QFileInfo(place).absolutePath());
    const QString whose = folder == current             ? QStringLiteral("the current folder")
                          : (folder + QLatin1Char('/')).startsWith(home) ? QStringLiteral("only you")
                                                                         : QStringLiteral("every user");
    folders << QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(folder), whose);
  }
  return QStringLiteral("The loader %1 was not found. Put it into one of these folders:\n%2")
      .arg(kLoaderFileName, folders.join(QLatin1Char('\n')));
}

namespace {

// The same bytes: a copy of the loader under another name. Files that
// cannot be read are left to the steps that read them.
bool sameContent(const QString& a, const QString& b) {
  const QFileInfo ia(a), ib(b);
  if (!ia.isFile() || !ib.isFile() || ia.size() != ib.size() || ia.size() > protocol::kMaxFileSize) return false;
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) return false;
  return fa.readAll() == fb.readAll();
}

}  // namespace

Status notTheLoader(const QString& firmware, const QString& loader) {
  if (QFileInfo(firmware).fileName().compare(kLoaderFileName, Qt::CaseInsensitive) == 0 || sameFile(firmware, loader))
    return Error(QStringLiteral("'%1' is the loader %2, not a firmware file: pick the firmware").arg(firmware, kLoaderFileName));
  if (sameContent(firmware, loader))
    return Error(QStringLiteral("'%1' holds the same bytes as the loader %2, not a firmware file: pick the firmware")
                     .arg(firmware, kLoaderFileName));
  return {};
}

UpdateResult sendImageAndJump(Session& s, std::span<const std::uint8_t> image, TransferObserver* observer,
                              const Cancel* cancel) {
  UpdateResult result;
  result.transfer = HID_send_file(s, image, observer, cancel);
  if (!result.transfer) return result;
  // The horn's loader takes its time with the last block; a cancel is
  // looked at every 10 ms.
  const auto jumpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < jumpAt) {
    if (cancel && cancel->requested()) {
      result.jump = Error(QStringLiteral("cancelled before \"Jump Loader\": the image was sent, but the horn was not "
                                         "told to run it; it keeps its firmware"),
                          Fault::Cancelled);
      return result;
    }
    std::this_thread::sleep_until(std::min(jumpAt, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
  }
  // A scan may have run while a dialog was open: ask again.
  if (!s.targetReady()) {
    result.jump = Error(QStringLiteral("the horn was gone before \"Jump Loader\""), Fault::Device);
  } else if (const Status jumped = jumpLoader(s); !jumped) {
    result.jump = jumped.error().within(QStringLiteral("\"Jump Loader\" could not be sent: "));
  }
  return result;
}

QString updateFailedMessage(const UpdateResult& update) {
  // A cancel says itself what became of the horn.
  if (!update.transfer && update.transfer.error().fault() == Fault::Cancelled) return update.transfer.message();
  if (!update.jump.ok() && update.jump.error().fault() == Fault::Cancelled) return update.jump.message();
  if (!update.transfer)
    return QStringLiteral("The firmware update did not complete: %1. The horn was not restarted.")
        .arg(update.transfer.message());
  return QStringLiteral("The firmware image was sent, but %1. The horn was not restarted.").arg(update.jump.message());
}

}  // namespace orva
