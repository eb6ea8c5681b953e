// Files into the transfer image: a file sent as it is, and the firmware
// update image of loader and firmware.
#pragma once

#include "block_transfer.h"
#include "session.h"

#include <QString>

namespace orva {

inline const QString kLoaderFileName = QStringLiteral("RunRAM_UpdateFW.bin");
inline constexpr int kLoaderOffset = 16;
inline constexpr int kLoaderArea = 8192;
inline const QString kFileTooLarge = QStringLiteral("File Size > 2MB");

enum class FileLoad { Loaded, TooLarge };

// Reads a file of at most 2 MiB into FileBuf from offset 0; FLen is its size.
// A file that cannot be opened or read throws an Error naming it.
FileLoad loadSendFile(Session& session, const QString& path);

// Reads the loader into the loader area of FileBuf (only its first 8192 bytes
// count) and zeroes the header bytes 8..15 and the loader area past the
// loader, so that nothing of an earlier transfer reaches the horn.
void loadLoader(Session& session, const QString& path);

// Reads the firmware into FwBuf and completes the image in FileBuf: length
// and 32-bit sum at 0 and 4, the firmware at 8208; FLen is the image length.
FileLoad loadFirmware(Session& session, const QString& path);

// The loader file in the given directory.
QString loaderPath(const QString& directory);

struct UpdateResult {
  TransferResult transfer;
  bool jumped = false;  // "Jump Loader" sent
};

// Transfers the image, waits 300 ms and, if the target is still there, tells
// it to jump to its loader. A transfer that did not complete sends no jump.
UpdateResult sendImageAndJump(Session& session, TransferObserver* observer);

// The message for an update that did not complete.
QString updateFailedMessage(const TransferResult& transfer);

}  // namespace orva
