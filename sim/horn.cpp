/*
 * Plays the device end of the protocol: each output report goes to Horn::receive, which updates
 * the horn and returns at most one reply. A transfer header switches receive from checked command
 * frames to raw data until the announced number of reports has come; a later jump command checks
 * the collected image and restarts the horn if it holds. Two free functions print that state and
 * build the HID descriptor.
 */
#include "sim/horn.h"

#include "link/protocol.h"
#include "orva_settings.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace orva::sim {

// The sizes and codes are the protocol's; the checks below are the horn's own.
using protocol::kFrameBytes;
using protocol::kFrameEnd;

Horn::Horn(HornState initial) : state(initial) {}

// The length test comes first because the other checks read at fixed offsets. The sum takes in the
// report ID, marker and key and is stored low byte first: 0x1A2B must stand as 2B 1A 00 00.
bool Horn::frameValid(const std::uint8_t* report, int length) {
  if (length < kFrameBytes) return false;
  if (report[protocol::kFrameMarkerAt] != protocol::kFrameMarker) return false;
  for (int k = 0; k < 4; ++k)
    if (report[kFrameEnd - k] != settings::CommandKey[static_cast<std::size_t>(k)]) return false;
  std::uint32_t sum = 0;
  for (int i = 0; i <= kFrameEnd; ++i) sum += report[i];
  for (int k = 0; k < 4; ++k)
    if (report[kFrameEnd + 1 + k] != static_cast<std::uint8_t>(sum >> (8 * k))) return false;
  return true;
}

namespace {
std::uint32_t littleEndian(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  // The cast precedes the shift because a byte of 0x80 or more, promoted to int, would reach the
  // sign bit. Bytes 10 20 00 00 give 0x2010, or 8208.
  for (int k = 0; k < bytes; ++k) value |= std::uint32_t(p[k]) << (8 * k);
  return value;
}
}  // namespace

ImageCheck Horn::checkImage(const std::vector<std::uint8_t>& image) {
  constexpr std::size_t kPrefix = protocol::kImagePrefix;
  ImageCheck check;
  check.checked = true;
  if (image.size() < kPrefix) return check;
  check.firmwareLength = littleEndian(image.data(), 4);
  // The size must match exactly: after the 8208-byte prefix, a length of 1000 needs 9208 bytes. A
  // rejected image still leaves firmwareLength filled in.
  if (image.size() != kPrefix + check.firmwareLength) return check;
  std::uint32_t sum = 0;
  for (std::size_t i = kPrefix; i < image.size(); ++i) sum += image[i];
  check.accepted = sum == littleEndian(image.data() + 4, 4);
  return check;
}

std::optional<std::vector<std::uint8_t>> Horn::receive(const std::uint8_t* report, int length, int inputLength) {
  if (transfer.blocksLeft > 0) {
    // Raw data: no command code, key or checksum; the payload is the report
    // after its ID byte, of which the last block uses only the rest.
    transfer.dataReports.emplace_back(report, report + length);
    // The insert below never takes the image past the announced length, so this cannot wrap. With
    // length 100 and 65-byte reports, the first adds 64 bytes and the second 36.
    const std::size_t missing = transfer.length - transfer.image.size();
    const std::size_t n = std::min<std::size_t>(missing, static_cast<std::size_t>(length > 0 ? length - 1 : 0));
    // An empty report carries nothing, not even its ID byte to step over.
    if (n > 0) transfer.image.insert(transfer.image.end(), report + 1, report + 1 + n);
    // Reports are counted, not bytes: an empty one uses up a block too, and a valid command frame
    // arriving before the count reaches zero is stored as data.
    --transfer.blocksLeft;
    return std::nullopt;
  }
  if (!frameValid(report, length)) {
    ++ignored;
    return std::nullopt;
  }
  // Recorded before the command is looked at, so a frame with an unknown code counts as accepted
  // too.
  accepted.emplace_back(report, report + length);
  using namespace protocol;
  switch (static_cast<Command>(report[kCommandAt])) {
    case protocol::Command::Information:
      if (replies) return informationReply(inputLength);
      return std::nullopt;
    case protocol::Command::Configure:  // new Modbus RTU settings, baud rate big-endian
      state.address = report[kAddressAt];
      state.baudRate = std::uint32_t(report[kBaudRateAt]) << 24 | std::uint32_t(report[kBaudRateAt + 1]) << 16 |
                       std::uint32_t(report[kBaudRateAt + 2]) << 8 | report[kBaudRateAt + 3];
      state.parity = report[kParityAt];
      state.dataBits = report[kDataBitsAt];
      state.stopBits = report[kStopBitsAt];
      return std::nullopt;
    case protocol::Command::Channel:
      if (report[kSelectorAt] < state.channels.size()) state.channels[report[kSelectorAt]] = report[kSwitchAt] != 0;
      return std::nullopt;
    case protocol::Command::TransferHeader:
      // Starting afresh drops the previous image and its reports. A header announcing zero blocks
      // leaves the horn taking commands.
      transfer = HornTransfer{};
      transfer.rem = littleEndian(report + kRemainderAt, 2);
      transfer.blocks = littleEndian(report + kBlocksAt, 4);
      transfer.length = littleEndian(report + kLengthAt, 4);
      transfer.blocksLeft = transfer.blocks;
      return std::nullopt;
    case protocol::Command::CallLoader:
      ++state.loaderCalls;
      return std::nullopt;
    case protocol::Command::JumpLoader:
      ++state.loaderJumps;
      lastImage = checkImage(transfer.image);
      // The loader writes a valid image and starts it; a bad one is dropped
      // without a word, and the old firmware runs on.
      if (lastImage.accepted) restart();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Address, line settings and channels survive a restart; without the After values the horn reports
// the same version and type as before.
void Horn::restart() {
  ++state.restarts;
  if (firmwareAfter) {
    state.firmwareMajor = (*firmwareAfter)[0];
    state.firmwareMinor = (*firmwareAfter)[1];
  }
  if (deviceTypeAfter) state.deviceType = *deviceTypeAfter;
}

std::vector<std::uint8_t> Horn::informationReply(int inputLength) const {
  using namespace protocol;
  constexpr int kBytes = kMinReplyBytes;
  // The buffer holds at least kMinReplyBytes so that the fixed offsets can be written even for a
  // smaller inputLength; the resize below cuts it back. replyLength only shortens: with 65 bytes,
  // 20 gives 20 and 100 changes nothing.
  std::vector<std::uint8_t> reply(static_cast<std::size_t>(inputLength > kBytes ? inputLength : kBytes), 0);
  for (std::size_t k = 0; k < 4; ++k) reply[kSignatureAt + k] = state.signature[k];
  reply[kDeviceTypeAt] = state.deviceType;
  reply[kFirmwareAt] = state.firmwareMajor;
  reply[kFirmwareAt + 1] = state.firmwareMinor;
  reply[kAddressAt] = state.address;
  for (int k = 0; k < 4; ++k)
    reply[static_cast<std::size_t>(kBaudRateAt + k)] = static_cast<std::uint8_t>(state.baudRate >> (24 - 8 * k));
  reply[kParityAt] = state.parity;
  reply[kDataBitsAt] = state.dataBits;
  reply[kStopBitsAt] = state.stopBits;
  reply.resize(static_cast<std::size_t>(inputLength));
  // hidraw passes a report shorter than the descriptor says through as it is.
  if (replyLength > 0 && replyLength < inputLength) reply.resize(static_cast<std::size_t>(replyLength));
  return reply;
}

// The baud rate is printed as signed, so 4294967295 shows as -1.
std::string describeHorn(const Horn& h, int number) {
  const HornState& s = h.state;
  // FNV-1a of the bytes received in the last transfer: equal sums, equal bytes.
  std::uint32_t fnv = 2166136261u;
  for (const std::uint8_t b : h.transfer.image) fnv = (fnv ^ b) * 16777619u;
  std::string image = "none";
  if (h.lastImage.checked)
    image = h.lastImage.accepted ? "accepted, firmware of " + std::to_string(h.lastImage.firmwareLength) + " bytes"
                                 : "rejected";
  char line[512];
  std::snprintf(line, sizeof line,
                "simulated horn %d: address %d, baud %" PRId32 ", parity %d, data bits %d, stop bits %d, "
                "LT0 %s, LT1 %s, loader calls %d, loader jumps %d, received %zu bytes (FNV-1a %08" PRIx32 "), "
                "firmware %02X.%02X, expecting %" PRIu32 " reports, image %s\n",
                number, s.address, static_cast<std::int32_t>(s.baudRate), s.parity, s.dataBits, s.stopBits,
                s.channels[0] ? "on" : "off", s.channels[1] ? "on" : "off", s.loaderCalls, s.loaderJumps,
                h.transfer.image.size(), fnv, s.firmwareMajor, s.firmwareMinor, h.transfer.blocksLeft, image.c_str());
  return line;
}

std::vector<std::uint8_t> hornReportDescriptor(int inputBytes, int outputBytes) {
  std::vector<std::uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
  // The low byte goes first: 64 becomes 40 00 and 1000 becomes E8 03.
  const auto count = [&d](int n) {
    d.push_back(0x96);  // Report Count, two bytes
    d.push_back(static_cast<std::uint8_t>(n));
    d.push_back(static_cast<std::uint8_t>(n >> 8));
  };
  count(inputBytes);
  d.insert(d.end(), {0x09, 0x01, 0x81, 0x02});
  count(outputBytes);
  d.insert(d.end(), {0x09, 0x01, 0x91, 0x02, 0xC0});
  return d;
}

}  // namespace orva::sim
