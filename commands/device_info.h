// The information request: the horn's identity, firmware version and Modbus
// RTU settings.
#pragma once

#include "link/session.h"

#include <QString>

#include <cstdint>

namespace orva {

// The horn's Modbus RTU settings as it reports them, in its own codes.
struct HornSettings {
  std::int32_t address = 0;
  std::int32_t baudRate = 0;
  std::int32_t parity = 0;   // 0 none, 1 odd, anything else even
  std::int32_t dataBit = 0;  // 3 for 8 data bits
  std::int32_t stopBit = 0;  // 0 one stop bit, anything else two
};

struct InformationReply {
  enum class Outcome {
    NoTarget,        // nothing sent
    NotSent,         // the request could not be written: error says why
    NoReply,         // no input report arrived: error says why
    ShortReply,      // the report ends before the last setting (byte 15): nothing stored
    WrongSignature,  // not from this device family: ignored
    UnknownDevice,   // family's signature, another device type
    Horn,            // the supported horn: settings holds what it reports
  };
  Outcome outcome = Outcome::NoTarget;
  std::uint8_t firmwareMajor = 0;
  std::uint8_t firmwareMinor = 0;
  Status exchange{};  // NotSent, NoReply: the write or read that failed, with the platform's reason
  std::uint32_t length = 0;     // the bytes of the reply that arrived
  std::uint8_t deviceType = 0;  // for Horn and UnknownDevice: the type byte it reported
  HornSettings settings{};      // for Horn
};

inline constexpr std::uint8_t kHornDeviceType = protocol::kHornDeviceType;

// Asks the target for its information and checks the reply.
InformationReply GetDeviceInfomation(Session& session);

// Bytes an information reply must carry, report ID included: the settings
// end at byte 15.
inline constexpr std::uint32_t kInformationReplyLength = protocol::kMinReplyBytes;

// Checks a reply. Bytes past its length never count.
InformationReply evaluateInformationReply(const Session::Report& report);

// A device type byte as text, "B2".
QString deviceTypeText(std::uint8_t type);

// "01.0A"
QString firmwareVersion(std::uint8_t major, std::uint8_t minor);
// "F/W Ver: 01.0A"
QString firmwareText(std::uint8_t major, std::uint8_t minor);
// The settings summary, e.g. "Device Address: 1,   Config: 115200,N,8,1".
QString configurationSummary(const HornSettings& settings);
// The same settings for the record, shorter: "address 1, 115200,N,8,1".
QString settingsRecordText(const HornSettings& settings);
// The device label's text for a reply: the horn's name, or that a device of
// the family but of another type answered. Empty where nothing changes.
QString deviceCaption(InformationReply::Outcome outcome);
inline const QString kUnknownFirmwareText = QStringLiteral("F/W Ver: --");

}  // namespace orva
