#include "commands/device_info.h"

#include "orva_settings.h"

namespace orva {

InformationReply GetDeviceInfomation(Session& s) {
  if (!s.targetReady()) return {};
  // A request that never went out gets no reply worth waiting for.
  InformationReply reply;
  if (const Status sent = s.sendCommand(protocol::Command::Information); !sent) {
    reply.outcome = InformationReply::Outcome::NotSent;
    reply.exchange = sent;
    return reply;
  }
  // A read that delivered nothing leaves nothing to evaluate.
  const Result<Session::Report> read = s.readReport();
  if (!read) {
    reply.outcome = InformationReply::Outcome::NoReply;
    reply.exchange = read.error();
    return reply;
  }
  return evaluateInformationReply(*read);
}

InformationReply evaluateInformationReply(const Session::Report& report) {
  InformationReply reply;
  reply.length = report.length;
  // hidraw passes a short report through as it came; nothing past its
  // length counts.
  if (report.length < kInformationReplyLength) {
    reply.outcome = InformationReply::Outcome::ShortReply;
    return reply;
  }
  using namespace protocol;
  const auto& r = report.bytes;
  reply.outcome = InformationReply::Outcome::WrongSignature;
  for (std::size_t k = 0; k < 4; ++k)
    if (r[kSignatureAt + k] != settings::ReplySignature[k]) return reply;
  reply.deviceType = r[kDeviceTypeAt];
  reply.outcome = InformationReply::Outcome::UnknownDevice;
  if (reply.deviceType != protocol::kHornDeviceType) return reply;

  reply.outcome = InformationReply::Outcome::Horn;
  reply.firmwareMajor = r[kFirmwareAt];
  reply.firmwareMinor = r[kFirmwareAt + 1];
  reply.settings.address = r[kAddressAt];
  // Big-endian on the wire; a top bit set gives a negative rate, as the horn
  // sent it.
  std::uint32_t baud = 0;
  for (int k = 0; k < 4; ++k) baud = baud << 8 | r[static_cast<std::size_t>(kBaudRateAt + k)];
  reply.settings.baudRate = static_cast<std::int32_t>(baud);
  reply.settings.parity = r[kParityAt];
  reply.settings.dataBit = r[kDataBitsAt];
  reply.settings.stopBit = r[kStopBitsAt];
  return reply;
}

QString deviceTypeText(std::uint8_t type) { return QStringLiteral("%1").arg(type, 2, 16, QLatin1Char('0')).toUpper(); }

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

QString configurationSummary(const HornSettings& s) {
  // The data bits always show as 8, whatever the horn reported.
  return QStringLiteral("Device Address: %1,   Config: %2,%3,8,%4")
      .arg(s.address)
      .arg(s.baudRate)
      .arg(QLatin1Char(protocol::parityLetter(s.parity)))
      .arg(protocol::stopBits(s.stopBit));
}

QString settingsRecordText(const HornSettings& s) {
  return QStringLiteral("address %1, %2,%3,8,%4")
      .arg(s.address)
      .arg(s.baudRate)
      .arg(QLatin1Char(protocol::parityLetter(s.parity)))
      .arg(protocol::stopBits(s.stopBit));
}

}  // namespace orva
