#include "transfer/block_transfer.h"

#include <algorithm>
#include <cstring>

namespace orva {

namespace {

void putLittleEndian(Session& s, int at, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) s.SendBuf[static_cast<std::size_t>(at + k)] = static_cast<std::uint8_t>(value >> (8 * k));
}

TransferResult writeFailed(Session& s, const QString& what) {
  const QString reason = QStringLiteral("%1: %2").arg(what, s.LastError);
  s.log(QStringLiteral("Transfer failed=> ") + reason);
  return {TransferResult::Outcome::WriteFailed, reason};
}

}  // namespace

TransferResult HID_send_file(Session& s, TransferObserver* observer) {
  if (!s.targetReady()) return {};
  const std::int32_t P = s.PackageSize;
  if (P < 1)
    return {TransferResult::Outcome::Refused,
            QStringLiteral("The horn's output reports carry no data (package size %1); nothing was sent.").arg(P)};
  if (s.FLen < 0 || s.FLen > static_cast<std::int32_t>(s.FileBuf.size()))
    return {TransferResult::Outcome::Refused, QStringLiteral("Transfer length %1 is out of range.").arg(s.FLen)};

  const std::int32_t rem = s.FLen % P;
  const std::int32_t blocks = s.FLen / P + (rem > 0 ? 1 : 0);
  s.log(QStringLiteral("FLen=>%1, blkcnt => %2").arg(s.FLen).arg(blocks));

  s.ClearBuffer(P);
  s.SendBuf[1] = static_cast<std::uint8_t>(protocol::Command::TransferHeader);
  putLittleEndian(s, protocol::kRemainderAt, static_cast<std::uint32_t>(rem), 2);
  putLittleEndian(s, protocol::kBlocksAt, static_cast<std::uint32_t>(blocks), 4);
  putLittleEndian(s, protocol::kLengthAt, static_cast<std::uint32_t>(s.FLen), 4);
  if (!s.SendCMD()) return writeFailed(s, QStringLiteral("the horn did not take the transfer header"));

  if (observer) observer->started(s.FLen < P ? s.FLen : s.FLen - P);

  // Data reports: bytes 1..n carry the image; past n the last report keeps
  // what the previous one carried there. The target was looked up for the
  // header; the loop only writes, and tells the observer of its progress at
  // most every 0.5 % (and at every multiple of 65536, where it repaints).
  HidDevice* const device = s.transferTarget();
  const std::uint8_t* const image = s.FileBuf.data();
  std::uint8_t* const payload = &s.SendBuf[1];
  const std::int32_t progressStep = std::max<std::int32_t>(1, s.FLen / 200);
  std::int32_t nextProgress = 0;
  s.SendBuf[0] = 0;
  std::int32_t offset = 0;
  std::int32_t n = 0;
  while (offset < s.FLen) {
    n = std::min(P, s.FLen - offset);
    std::memcpy(payload, image + offset, static_cast<std::size_t>(n));
    if (!device || !s.WriteReport(device))
      return writeFailed(s, QStringLiteral("the horn stopped taking reports at offset %1").arg(offset));
    if (observer) {
      const bool repaint = (offset & 0xFFFF) == 0;
      if (offset >= nextProgress || repaint || offset + P >= s.FLen) {
        observer->progress(offset);
        nextProgress = offset + progressStep;
      }
      if (repaint) observer->repaintAll();
    }
    offset += P;
  }
  s.log(QStringLiteral("Last Transfer=> %1,%2, Len:%3")
            .arg(QStringLiteral("%1").arg(offset, 4, 16, QLatin1Char('0')).toUpper())
            .arg(offset)
            .arg(n));
  return {TransferResult::Outcome::Completed, {}};
}

}  // namespace orva
