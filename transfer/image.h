// Files into the transfer image: a file sent as it is, and the firmware
// update image of loader and firmware.
#pragma once

#include "transfer/block_transfer.h"
#include "link/session.h"

#include <QString>

namespace orva {

inline const QString kLoaderFileName = QStringLiteral("RunRAM_UpdateFW.bin");
inline const QString kFileTooLarge = QStringLiteral("File Size > 2MB");

enum class FileLoad {
  Loaded,
  TooLarge,  // more than 2 MiB: nothing to send
  Empty,     // no bytes: an empty image would leave the horn without firmware
};

// Only regular files are read (a FIFO or a device is refused, never waited
// on), from their start to their end. A file that cannot be opened or read,
// or that is the file the wire trace is written to, throws an Error naming it.

// Reads a file of at most 2 MiB into FileBuf from offset 0; FLen is its size.
FileLoad loadSendFile(Session& session, const QString& path);

// Reads the loader's first 8192 bytes (only they count) into LoaderBuf.
FileLoad loadLoader(Session& session, const QString& path);

// Reads the firmware into FwBuf and builds the image of loader and firmware
// in FileBuf (see firmware_image.h); FLen is the image length.
FileLoad loadFirmware(Session& session, const QString& path);

// Why a load gave no image, as one line: "File Size > 2MB", or that the
// file or the loader is empty.
QString fileLoadMessage(FileLoad result, const QString& path, bool loader = false);

// The loader file in the given directory.
QString loaderPath(const QString& directory);

// Where an update looks for the loader, in this order: the current directory,
// then the system's data folders (/usr/share/orva-usb, /usr/local/share/orva-usb
// and orva-usb in each XDG data folder), where a workshop installs it once.
QStringList loaderSearchPath(const QString& currentDirectory);

struct LoaderLookup {
  QString path;       // the first loader found; empty when there is none
  QStringList tried;  // every place looked at
};
LoaderLookup findLoader(const QString& currentDirectory);
// "cannot open 'RunRAM_UpdateFW.bin': No such file or directory (looked in ...)"
QString loaderMissingMessage(const LoaderLookup& lookup);

struct UpdateResult {
  TransferResult transfer;
  bool jumped = false;  // "Jump Loader" written to the horn
  QString jumpError;    // why it was not, after a complete transfer
  bool ok() const { return transfer.ok() && jumped; }
};

// Transfers the image, waits 300 ms and, if the target is still there, tells
// it to jump to its loader. A transfer that did not complete sends no jump.
UpdateResult sendImageAndJump(Session& session, TransferObserver* observer);

// The message for an update that did not complete.
QString updateFailedMessage(const UpdateResult& update);

}  // namespace orva
