#include "transfer/image.h"

#include "link/errors.h"
#include "link/files.h"
#include "transfer/firmware_image.h"
#include "commands/one_way.h"
#include "link/trace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <chrono>
#include <thread>

namespace orva {

namespace {

// Opens an input file; the trace file is refused, as its contents are what
// this run writes.
void openOrThrow(const Session& s, QFile& file, const QString& path) {
  if (s.trace() && s.trace()->isFile(path))
    throw Error(QStringLiteral("cannot use '%1': it is the file the wire trace is written to").arg(path));
  if (const QString error = openInputFile(file, path); !error.isEmpty()) throw Error(error);
}

// Sizes above the image buffer are kept as one past the limit, so that FLen
// never holds a length the buffers cannot take.
std::int32_t clampedSize(qint64 size) {
  return size > Session::kMaxFileSize ? Session::kMaxFileSize + 1 : static_cast<std::int32_t>(size);
}

// Reads a file of at most 2 MiB whole into a buffer; FLen is its size, logged
// after the label.
FileLoad readWhole(Session& s, const QString& path, const QString& label, std::uint8_t* into) {
  QFile file;
  openOrThrow(s, file, path);
  const InputRead read = readInput(file, path, into, Session::kMaxFileSize);
  s.FLen = clampedSize(read.size);
  s.log(label + QString::number(read.size));
  if (read.more) return FileLoad::TooLarge;
  return FileLoad::Loaded;
}

}  // namespace

FileLoad loadSendFile(Session& s, const QString& path) {
  s.reserveFileBuf();
  return readWhole(s, path, QStringLiteral("FileLength => "), s.FileBuf.data());
}

QString loaderPath(const QString& directory) {
  return QDir::toNativeSeparators(directory + QLatin1Char('/') + kLoaderFileName);
}

QStringList loaderSearchPath(const QString& currentDirectory) {
#ifdef _WIN32
  // Windows: beside the programs (the folder the zip unpacked into), then
  // orva-usb in %LOCALAPPDATA% and %ProgramData%.
  QStringList folders{currentDirectory};
  if (QCoreApplication::instance()) folders << QCoreApplication::applicationDirPath();
#else
  QStringList folders{currentDirectory, QStringLiteral("/usr/share/orva-usb"), QStringLiteral("/usr/local/share/orva-usb")};
#endif
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
#ifdef _WIN32
    // Qt lists the program's folder and its data subfolder here too: the
    // program's folder is already in, and nobody installs into the others.
    if (QCoreApplication::instance() && data.startsWith(QCoreApplication::applicationDirPath())) continue;
#endif
    folders << data + QStringLiteral("/orva-usb");
  }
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

FileLoad loadLoader(Session& s, const QString& path) {
  QFile file;
  openOrThrow(s, file, path);
  s.LoaderBuf.resize(protocol::kLoaderArea);
  const InputRead read = readInput(file, path, s.LoaderBuf.data(), protocol::kLoaderArea);
  s.LoaderBuf.resize(static_cast<std::size_t>(read.bytes));
  s.FLen = clampedSize(read.size);
  return read.bytes == 0 ? FileLoad::Empty : FileLoad::Loaded;
}

FileLoad loadFirmware(Session& s, const QString& path) {
  s.reserveFileBuf();
  s.reserveFwBuf();
  const FileLoad read = readWhole(s, path, QStringLiteral("FW FileLength => "), s.FwBuf.data());
  if (read != FileLoad::Loaded) return read;
  if (s.FLen == 0) return FileLoad::Empty;
  const std::span<const std::uint8_t> firmware(s.FwBuf.data(), static_cast<std::size_t>(s.FLen));
  s.FLen = static_cast<std::int32_t>(buildFirmwareImage(s.LoaderBuf, firmware, s.FileBuf));
  return FileLoad::Loaded;
}

QString fileLoadMessage(FileLoad result, const QString& path, bool loader) {
  switch (result) {
    case FileLoad::Loaded:
      return {};
    case FileLoad::TooLarge:
      return kFileTooLarge;
    case FileLoad::Empty:
      return loader ? QStringLiteral("The loader '%1' is empty; nothing was sent.").arg(path)
                    : QStringLiteral("The firmware file '%1' is empty; nothing was sent.").arg(path);
  }
  return {};
}

UpdateResult sendImageAndJump(Session& s, TransferObserver* observer) {
  UpdateResult result;
  result.transfer = HID_send_file(s, observer);
  if (!result.transfer.ok()) return result;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A scan may have run while a dialog was open: ask again.
  if (!s.targetReady()) {
    result.jumpError = QStringLiteral("the horn was gone before \"Jump Loader\"");
  } else if (!jumpLoader(s)) {
    result.jumpError = QStringLiteral("\"Jump Loader\" could not be sent: %1").arg(s.LastError);
  } else {
    result.jumped = true;
  }
  return result;
}

QString updateFailedMessage(const UpdateResult& update) {
  if (!update.transfer.ok())
    return QStringLiteral("The firmware update did not complete: %1. The horn was not restarted.")
        .arg(update.transfer.error);
  return QStringLiteral("The firmware image was sent, but %1. The horn was not restarted.").arg(update.jumpError);
}

}  // namespace orva
