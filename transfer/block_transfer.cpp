#include "transfer/block_transfer.h"

#include <algorithm>
#include <vector>


namespace orva {

namespace {

void putLittleEndian(std::vector<Session::FrameByte>& frame, int at, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) frame.push_back({at + k, static_cast<std::uint8_t>(value >> (8 * k))});
}

Error writeFailed(Session& s, const QString& what, const Status& write) {
  const QString reason = QStringLiteral("%1: %2").arg(what, write.message());
  s.log(QStringLiteral("Transfer failed=> ") + reason);
  return Error(reason, Fault::Device);
}

}  // namespace

QString cancellingText(int remaining) {
  return QStringLiteral("cancelling: %1 zero reports end the transfer; the horn keeps its firmware (unplugging it is "
                        "safe too)")
      .arg(remaining);
}

QString reportsStillExpected(int remaining) {
  return QStringLiteral("stopped at once: the horn still expects %1 reports of the transfer and takes what comes "
                        "next as data; replug or power-cycle it")
      .arg(remaining);
}

Status HID_send_file(Session& s, std::span<const std::uint8_t> imageBytes, TransferObserver* observer,
                     const Cancel* cancel) {
  if (!s.targetReady()) return Session::notPresent();
  const std::int32_t P = s.packageSize();
  // A horn ready for reports has output reports of at least a frame's
  // length, so every data report carries data.
  // The largest image: a firmware of 2 MiB after the loader.
  if (imageBytes.size() > static_cast<std::size_t>(protocol::kMaxFileSize + protocol::kImagePrefix))
    return Error(QStringLiteral("Transfer length %1 is out of range.").arg(imageBytes.size()), Fault::Refused);
  const auto FLen = static_cast<std::int32_t>(imageBytes.size());

  const std::int32_t rem = FLen % P;
  const std::int32_t blocks = FLen / P + (rem > 0 ? 1 : 0);
  if (cancel && cancel->requested())
    return Error(QStringLiteral("cancelled before the transfer began; nothing was sent"), Fault::Cancelled);
  s.log(QStringLiteral("FLen=>%1, blkcnt => %2").arg(FLen).arg(blocks));

  std::vector<Session::FrameByte> header;
  putLittleEndian(header, protocol::kRemainderAt, static_cast<std::uint32_t>(rem), 2);
  putLittleEndian(header, protocol::kBlocksAt, static_cast<std::uint32_t>(blocks), 4);
  putLittleEndian(header, protocol::kLengthAt, static_cast<std::uint32_t>(FLen), 4);
  if (const Status sent = s.sendCommand(protocol::Command::TransferHeader, header); !sent)
    return writeFailed(s, QStringLiteral("the horn did not take the transfer header"), sent);

  if (observer) observer->started(FLen < P ? FLen : FLen - P);

  // Data reports: bytes 1..n carry the image; past n the last report keeps
  // what the previous one carried there. The target was looked up for the
  // header; the loop only writes, and tells the observer of its progress at
  // most every 0.5 % (and at every multiple of 65536, where it repaints).
  HidDevice* const device = s.transferTarget();
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(P), 0);
  const std::int32_t progressStep = std::max<std::int32_t>(1, FLen / 200);
  std::int32_t nextProgress = 0;
  std::int32_t offset = 0;
  std::int32_t n = 0;
  std::int32_t sent = 0;  // data reports written
  bool filling = false;   // cancelled: the rest goes out zero-filled
  while (offset < FLen) {
    if (cancel && cancel->requested()) {
      if (cancel->immediate()) {
        const QString why = reportsStillExpected(blocks - sent);
        s.log(QStringLiteral("Transfer stopped=> ") + why);
        return Error(why, Fault::Cancelled);
      }
      if (!filling) {
        filling = true;
        s.log(QStringLiteral("Transfer cancelled=> %1 zero reports to end it").arg(blocks - sent));
        if (observer) observer->cancelling(blocks - sent);
      }
    }
    n = std::min(P, FLen - offset);
    const std::span<const std::uint8_t> payload =
        filling ? std::span<const std::uint8_t>(zeros) : imageBytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
    const Status written = s.writeData(device, payload);
    if (!written)
      return writeFailed(s, QStringLiteral("the horn stopped taking reports at offset %1").arg(offset), written);
    ++sent;
    if (observer) {
      const bool repaint = (offset & 0xFFFF) == 0;
      if (offset >= nextProgress || repaint || offset + P >= FLen) {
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
  if (filling)
    return Error(QStringLiteral("cancelled: the rest of the transfer went out as zero reports and no \"Jump Loader\" "
                                "followed; the horn keeps its firmware"),
                 Fault::Cancelled);
  return {};
}

}  // namespace orva
