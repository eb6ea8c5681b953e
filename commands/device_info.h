// The information request: the horn's identity, firmware version and Modbus
// RTU settings.
#pragma once

#include "link/session.h"

#include <QString>

#include <cstdint>

namespace orva {

struct InformationReply {
  enum class Outcome {
    NoTarget,        // nothing sent
    NotSent,         // the request could not be written: error says why
    NoReply,         // no input report arrived: error says why
    ShortReply,      // the report ends before the last setting (byte 15): nothing stored
    WrongSignature,  // not from this device family: ignored
    UnknownDevice,   // family's signature, another device type
    Horn,            // the supported horn; its settings are now in the session
  };
  Outcome outcome = Outcome::NoTarget;
  std::uint8_t firmwareMajor = 0;
  std::uint8_t firmwareMinor = 0;
  QString error{};  // for NotSent and NoReply: the platform's reason
};

inline constexpr std::uint8_t kHornDeviceType = protocol::kHornDeviceType;

// Asks the target for its information and checks the reply. For a horn, the
// session's device parameters take the reported settings.
InformationReply GetDeviceInfomation(Session& session);

// Bytes an information reply must carry, report ID included: the settings
// end at byte 15.
inline constexpr std::uint32_t kInformationReplyLength = protocol::kMinReplyBytes;

// Checks the reply in ReadBuf, of which Readed bytes arrived, and, for a
// horn, stores its settings. Bytes past Readed are left over from earlier
// reports and never count.
InformationReply evaluateInformationReply(Session& session);

// The device type byte of the last reply, "B2".
QString deviceTypeText(const Session& session);

// "01.0A"
QString firmwareVersion(std::uint8_t major, std::uint8_t minor);
// "F/W Ver: 01.0A"
QString firmwareText(std::uint8_t major, std::uint8_t minor);
// The settings summary, e.g. "Device Address: 1,   Config: 115200,N,8,1".
QString configurationSummary(const Session& session);
// The same settings for the record, shorter: "address 1, 115200,N,8,1".
QString settingsRecordText(const Session& session);
// The device label's text for a reply: the horn's name, or that a device of
// the family but of another type answered. Empty where nothing changes.
QString deviceCaption(InformationReply::Outcome outcome);
inline const QString kUnknownFirmwareText = QStringLiteral("F/W Ver: --");

}  // namespace orva
