// What the horn and the tool agree on, in one place: the command codes, the
// command frame, the report and image sizes, and the codes the horn uses for
// parity, data bits and stop bits with the texts people read for them.
// Free of Qt, so that the horn's device side can share it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orva::protocol {

// Byte 1 of a command frame.
enum class Command : std::uint8_t {
  Information = 0x02,     // the horn answers with one input report
  Channel = 0x10,         // the channel (0 "LT0", 1 "LT1") at kSelectorAt, on (1) or off (0) at kSwitchAt
  TransferHeader = 0x31,  // announces a block transfer; raw data reports follow
  Configure = 0x36,       // new Modbus RTU settings
  CallLoader = 0x40,
  JumpLoader = 0x41,      // the horn starts its loader, which takes the image
};

// ---- the command frame ----
inline constexpr int kBufferSize = 513;        // report buffers, report ID at byte 0
inline constexpr int kCommandAt = 1;           // the Command
inline constexpr int kFrameMarkerAt = 2;
inline constexpr int kSelectorAt = 3;          // the channel; 0 in a settings frame
inline constexpr int kSwitchAt = 4;            // the channel on (1) or off (0)
inline constexpr std::uint8_t kFrameMarker = 0x22;
inline constexpr int kFrameEnd = 34;           // the last key byte; the key stands reversed at 31..34
inline constexpr int kFrameBytes = kFrameEnd + 5;  // the 32-bit checksum of bytes 0..34 at 35..38
inline constexpr int kMinReportLength = kFrameBytes;
inline constexpr int kMaxReportLength = kBufferSize;

// ---- the configuration frame and the information reply share positions ----
inline constexpr int kAddressAt = 8;
inline constexpr int kBaudRateAt = 9;  // four bytes, big-endian
inline constexpr int kParityAt = 13;
inline constexpr int kDataBitsAt = 14;
inline constexpr int kStopBitsAt = 15;
// The information reply: signature at 1..4, device type at 5, firmware at 6
// and 7, then the settings above. A reply must reach the stop bits.
inline constexpr int kSignatureAt = 1;
inline constexpr int kDeviceTypeAt = 5;
inline constexpr int kFirmwareAt = 6;
inline constexpr int kMinReplyBytes = kStopBitsAt + 1;
inline constexpr std::uint8_t kHornDeviceType = 0xA1;

// ---- the block transfer header, little-endian fields ----
inline constexpr int kRemainderAt = 7;  // two bytes: bytes in the last data report
inline constexpr int kBlocksAt = 15;    // four bytes: data reports that follow
inline constexpr int kLengthAt = 19;    // four bytes: bytes in all

// ---- files and the firmware image ----
inline constexpr int kMaxFileSize = 2097152;  // 2 MiB, the largest file taken
inline constexpr int kLoaderOffset = 16;      // after length, sum and eight zero bytes
inline constexpr int kLoaderArea = 8192;      // only this much of the loader counts
inline constexpr int kImagePrefix = kLoaderOffset + kLoaderArea;  // 8208: the firmware starts here

// ---- the Modbus RTU line ----
// The baud rates offered for the horn's line (the window's list, the
// command line's completion); the horn takes any rate above zero.
inline constexpr std::array<std::int32_t, 11> kBaudRates = {300,   600,   1200,  2400,  4800, 9600,
                                                            14400, 19200, 38400, 57600, 115200};

// ---- parity, data bits and stop bits: the horn's codes ----
inline constexpr std::int32_t kParityNone = 0;
inline constexpr std::int32_t kParityOdd = 1;
inline constexpr std::int32_t kParityEven = 3;  // the horn reads every other code as even too
inline constexpr std::int32_t kDataBits8 = 3;
inline constexpr std::int32_t kStopBits1 = 0;
inline constexpr std::int32_t kStopBits2 = 1;

// "N", "O", "E" as in "115200,N,8,1".
constexpr char parityLetter(std::int32_t code) {
  return code == kParityNone ? 'N' : code == kParityOdd ? 'O' : 'E';
}
// "none", "odd", "even": the command line's words.
constexpr std::string_view parityWord(std::int32_t code) {
  return code == kParityNone ? "none" : code == kParityOdd ? "odd" : "even";
}
constexpr std::optional<std::int32_t> parityFromWord(std::string_view word) {
  if (word == "none") return kParityNone;
  if (word == "odd") return kParityOdd;
  if (word == "even") return kParityEven;
  return std::nullopt;
}
// "None", "Odd", "Even": the window's parity box. Any other text is odd.
constexpr std::string_view parityCaption(std::int32_t code) {
  return code == kParityNone ? "None" : code == kParityOdd ? "Odd" : "Even";
}
constexpr std::int32_t parityFromCaption(std::string_view caption) {
  if (caption == "None") return kParityNone;
  if (caption == "Even") return kParityEven;
  return kParityOdd;
}
// The data bits always read as 8.
constexpr int dataBits(std::int32_t /*code*/) { return 8; }
// Code 0 is one stop bit; every other code two.
constexpr int stopBits(std::int32_t code) { return code == kStopBits1 ? 1 : 2; }
constexpr std::int32_t stopBitsCode(int bits) { return bits == 1 ? kStopBits1 : kStopBits2; }

}  // namespace orva::protocol
