// Files into transfer images: a file sent as it is, and the firmware update
// image of loader and firmware. Each load returns the image as a value for
// the block transfer; an input file is only ever read.
#pragma once

#include "base/result.h"
#include "link/session.h"
#include "transfer/block_transfer.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>
#include <vector>

namespace orva {

using Image = std::vector<std::uint8_t>;

inline const QString kLoaderFileName = QStringLiteral("RunRAM_UpdateFW.bin");
inline const QString kFileTooLarge = QStringLiteral("File Size > 2MB");

// Only regular files are read (a FIFO or a device is refused, never waited
// on), from their start to their end. A file that cannot be opened or read,
// or that is the file the session's wire trace is written to, fails with an
// error naming it; so does a file of more than 2 MiB (kFileTooLarge). The
// session's log gets the file's size.

// A file of at most 2 MiB, to send as it is. An empty file fails.
Result<Image> loadSendFile(const Session& session, const QString& path);

// The loader's first 8192 bytes (only they count). An empty loader fails:
// an update without one would leave the horn without firmware. A longer one
// is cut, and cut (when given) says so in one line for the user.
Result<Image> loadLoader(const Session& session, const QString& path, QString* cut = nullptr);

// The update image of this loader and the firmware file (see
// firmware_image.h). An empty firmware file fails.
Result<Image> loadFirmware(const Session& session, std::span<const std::uint8_t> loader, const QString& path);

// The loader file in the given directory.
QString loaderPath(const QString& directory);

// Where an update looks for the loader, in this order: the current
// directory, then the places where a workshop installs it once (one list per
// platform, loader_places_*.cpp).
QStringList loaderSearchPath(const QString& currentDirectory);
// Those places in words, for --help and the error of a missing loader.
QString loaderPlacesText();
// The loader in each of these folders, each place once.
QStringList loaderPlaces(const QStringList& folders);

struct LoaderLookup {
  QString path;       // the first loader found; empty when there is none
  QStringList tried;  // every place looked at
};
LoaderLookup findLoader(const QString& currentDirectory);
// "cannot open 'RunRAM_UpdateFW.bin': No such file or directory (looked in ...)"
QString loaderMissingMessage(const LoaderLookup& lookup);
// The same for a person at the window: every folder looked in once, and
// where to put the file.
QString loaderMissingAdvice(const LoaderLookup& lookup);

// A firmware file that is the loader itself (the same file, or a file of
// the loader's name) is refused: the update would send the loader twice and
// no firmware.
Status notTheLoader(const QString& firmware, const QString& loader);

struct UpdateResult {
  Status transfer;  // see HID_send_file
  Status jump;      // "Jump Loader", after a complete transfer only
  bool ok() const { return transfer.ok() && jump.ok(); }
};

// Transfers the image, waits 300 ms and, if the target is still there, tells
// it to jump to its loader. A transfer that did not complete sends no jump;
// nor does one cancelled (see HID_send_file), also during the 300 ms.
UpdateResult sendImageAndJump(Session& session, std::span<const std::uint8_t> image, TransferObserver* observer,
                              const Cancel* cancel = nullptr);

// The message for an update that did not complete.
QString updateFailedMessage(const UpdateResult& update);

}  // namespace orva
