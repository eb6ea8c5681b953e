#include "commands/device_info.h"

#include "orva_settings.h"

namespace orva {

InformationReply GetDeviceInfomation(Session& s) {
  if (!s.targetReady()) return {};
  s.ClearBuffer(s.PackageSize);
  s.SendBuf[1] = static_cast<std::uint8_t>(protocol::Command::Information);
  // A request that never went out gets no reply worth waiting for.
  if (const Status sent = s.SendCMD(); !sent) return {InformationReply::Outcome::NotSent, 0, 0, sent.message()};
  // A read that delivered nothing leaves nothing to evaluate.
  if (const Status read = s.PackRead(); !read) return {InformationReply::Outcome::NoReply, 0, 0, read.message()};
  return evaluateInformationReply(s);
}

InformationReply evaluateInformationReply(Session& s) {
  // hidraw passes a short report through as it came; the rest of ReadBuf
  // still holds the previous reply.
  if (s.Readed < kInformationReplyLength) return {InformationReply::Outcome::ShortReply};
  using namespace protocol;
  const auto& r = s.ReadBuf;
  for (std::size_t k = 0; k < 4; ++k)
    if (r[kSignatureAt + k] != settings::ReplySignature[k]) return {InformationReply::Outcome::WrongSignature};
  if (r[kDeviceTypeAt] != protocol::kHornDeviceType) return {InformationReply::Outcome::UnknownDevice};

  s.DevAddress = r[kAddressAt];
  // Big-endian on the wire; a top bit set gives a negative rate, as the horn
  // sent it.
  std::uint32_t baud = 0;
  for (int k = 0; k < 4; ++k) baud = baud << 8 | r[static_cast<std::size_t>(kBaudRateAt + k)];
  s.BaudRate = static_cast<std::int32_t>(baud);
  s.Parity = r[kParityAt];
  s.DataBit = r[kDataBitsAt];
  s.StopBit = r[kStopBitsAt];
  return {InformationReply::Outcome::Horn, r[kFirmwareAt], r[kFirmwareAt + 1]};
}

QString deviceTypeText(const Session& s) {
  return QStringLiteral("%1").arg(s.ReadBuf[protocol::kDeviceTypeAt], 2, 16, QLatin1Char('0')).toUpper();
}

QString firmwareVersion(std::uint8_t major, std::uint8_t minor) {
  const auto hex2 = [](std::uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); };
  return hex2(major) + QLatin1Char('.') + hex2(minor);
}

QString firmwareText(std::uint8_t major, std::uint8_t minor) {
  return QStringLiteral("F/W Ver: ") + firmwareVersion(major, minor);
}

QString deviceCaption(InformationReply::Outcome outcome) {
  switch (outcome) {
    case InformationReply::Outcome::Horn:
      return QStringLiteral("ORVA-Horn-MRTU, Alarm Horn ");
    case InformationReply::Outcome::UnknownDevice:
      return QStringLiteral("Unknow Device ?? ");
    default:
      return {};
  }
}

QString configurationSummary(const Session& s) {
  // The data bits always show as 8, whatever the horn reported.
  return QStringLiteral("Device Address: %1,   Config: %2,%3,8,%4")
      .arg(s.DevAddress)
      .arg(s.BaudRate)
      .arg(QLatin1Char(protocol::parityLetter(s.Parity)))
      .arg(protocol::stopBits(s.StopBit));
}

QString settingsRecordText(const Session& s) {
  return QStringLiteral("address %1, %2,%3,8,%4")
      .arg(s.DevAddress)
      .arg(s.BaudRate)
      .arg(QLatin1Char(protocol::parityLetter(s.Parity)))
      .arg(protocol::stopBits(s.StopBit));
}

}  // namespace orva
