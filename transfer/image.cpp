#include "image.h"

#include "errors.h"
#include "one_way.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstring>
#include <thread>

namespace orva {

namespace {

// Opens a file for reading; a directory or an unreadable file throws an Error
// with the platform's reason and the file name.
void openOrThrow(QFile& file, const QString& path) {
  file.setFileName(path);
  if (QFileInfo(path).isDir()) throw Error(QStringLiteral("cannot open '%1': Is a directory").arg(path));
  if (!file.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("cannot open '%1': %2").arg(path, file.errorString()));
}

void readOrThrow(QFile& file, std::uint8_t* into, qint64 count) {
  qint64 done = 0;
  while (done < count) {
    const qint64 n = file.read(reinterpret_cast<char*>(into) + done, count - done);
    if (n < 0) throw Error(QStringLiteral("cannot read '%1': %2").arg(file.fileName(), file.errorString()));
    if (n == 0) throw Error(QStringLiteral("cannot read '%1': the file ended early").arg(file.fileName()));
    done += n;
  }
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
  openOrThrow(file, path);
  const qint64 size = file.size();
  s.FLen = clampedSize(size);
  s.log(label + QString::number(size));
  if (size > Session::kMaxFileSize) return FileLoad::TooLarge;
  readOrThrow(file, into, size);
  return FileLoad::Loaded;
}

}  // namespace

FileLoad loadSendFile(Session& s, const QString& path) {
  return readWhole(s, path, QStringLiteral("FileLength => "), s.FileBuf.data());
}

QString loaderPath(const QString& directory) {
  return QDir::toNativeSeparators(directory + QLatin1Char('/') + kLoaderFileName);
}

void loadLoader(Session& s, const QString& path) {
  QFile file;
  openOrThrow(file, path);
  const qint64 size = file.size();
  s.FLen = clampedSize(size);
  const qint64 used = std::min<qint64>(size, kLoaderArea);
  std::uint8_t* image = s.FileBuf.data();
  std::memset(image + 8, 0, 8);
  readOrThrow(file, image + kLoaderOffset, used);
  std::memset(image + kLoaderOffset + used, 0, static_cast<std::size_t>(kLoaderArea - used));
}

FileLoad loadFirmware(Session& s, const QString& path) {
  if (readWhole(s, path, QStringLiteral("FW FileLength => "), s.FwBuf.data()) == FileLoad::TooLarge)
    return FileLoad::TooLarge;
  const std::int32_t length = s.FLen;

  std::uint32_t sum = 0;
  for (std::int32_t i = 0; i < length; ++i) sum += s.FwBuf[static_cast<std::size_t>(i)];
  std::uint8_t* image = s.FileBuf.data();
  for (int k = 0; k < 4; ++k) {
    image[k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> (8 * k));
    image[4 + k] = static_cast<std::uint8_t>(sum >> (8 * k));
  }
  std::memcpy(image + Session::kImagePrefix, s.FwBuf.data(), static_cast<std::size_t>(length));
  s.FLen = length + Session::kImagePrefix;
  return FileLoad::Loaded;
}

UpdateResult sendImageAndJump(Session& s, TransferObserver* observer) {
  UpdateResult result;
  result.transfer = HID_send_file(s, observer);
  if (!result.transfer.ok()) return result;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A scan may have run while a dialog was open: ask again.
  if (s.targetReady()) {
    jumpLoader(s);
    result.jumped = true;
  }
  return result;
}

QString updateFailedMessage(const TransferResult& transfer) {
  return QStringLiteral("The firmware update did not complete: %1. The horn was not restarted.").arg(transfer.error);
}

}  // namespace orva
