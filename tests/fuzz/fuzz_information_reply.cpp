// Decoding the information reply when ReadBuf holds the previous reply and
// a new one of any length and content arrives over it, as hidraw delivers
// short reports. A reply that does not reach byte 15 never changes the
// device parameters; a full one from a horn decodes to exactly its bytes;
// anything else changes nothing.
#include "commands/device_info.h"

#include "orva_settings.h"

#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <tuple>

namespace {

// The session needs a platform; the harness never lists or opens a device.
class NoDevices : public orva::HidController {
 public:
  void enumerate(const EnumerateCallback&) override {}
  std::shared_ptr<orva::HidDevice> checkOutByIndex(int) override { return nullptr; }
};

auto parameters(const orva::InformationReply& reply) {
  const orva::HornSettings& h = reply.settings;
  return std::make_tuple(h.address, h.baudRate, h.parity, h.dataBit, h.stopBit);
}

// The reply as the horn sends it: bytes 8..15 are the address, the baud
// rate big-endian, parity, data bits and stop bits.
void checkDecoded(const orva::Session& s, const orva::InformationReply& reply) {
  const auto& r = s.ReadBuf;
  FUZZ_CHECK(reply.outcome == orva::InformationReply::Outcome::Horn);
  FUZZ_CHECK(reply.firmwareMajor == r[6] && reply.firmwareMinor == r[7]);
  const orva::HornSettings& h = reply.settings;
  FUZZ_CHECK(h.address == r[8]);
  FUZZ_CHECK(static_cast<std::uint32_t>(h.baudRate) ==
             (std::uint32_t(r[9]) << 24 | std::uint32_t(r[10]) << 16 | std::uint32_t(r[11]) << 8 | r[12]));
  FUZZ_CHECK(h.parity == r[13] && h.dataBit == r[14] && h.stopBit == r[15]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One session for every input: its transfer buffers take megabytes.
  static NoDevices platform;
  static orva::Session s(platform);
  FuzzedDataProvider in(data, size);

  // The previous reply: a full good one, the whole buffer stale with it.
  std::fill(s.ReadBuf.begin(), s.ReadBuf.end(), in.ConsumeIntegral<std::uint8_t>());
  const auto stale = in.ConsumeBytes<std::uint8_t>(16);
  std::copy(stale.begin(), stale.end(), s.ReadBuf.begin());
  std::copy(orva::settings::ReplySignature.begin(), orva::settings::ReplySignature.end(), s.ReadBuf.begin() + 1);
  s.ReadBuf[5] = orva::kHornDeviceType;
  s.Readed = 65;
  checkDecoded(s, orva::evaluateInformationReply(s));

  // The new reply over it: no settings unless it is the horn's.
  const auto none = parameters(orva::InformationReply{});
  const std::uint32_t length = in.ConsumeIntegralInRange<std::uint32_t>(1, orva::Session::kBufferSize);
  const auto fresh = in.ConsumeBytes<std::uint8_t>(length);
  std::copy(fresh.begin(), fresh.end(), s.ReadBuf.begin());
  s.Readed = static_cast<std::uint32_t>(fresh.size());
  const orva::InformationReply reply = orva::evaluateInformationReply(s);

  using Outcome = orva::InformationReply::Outcome;
  if (s.Readed < 16) {
    FUZZ_CHECK(reply.outcome == Outcome::ShortReply);
    FUZZ_CHECK(parameters(reply) == none);
  } else if (!std::equal(orva::settings::ReplySignature.begin(), orva::settings::ReplySignature.end(),
                         fresh.begin() + 1)) {
    FUZZ_CHECK(reply.outcome == Outcome::WrongSignature);
    FUZZ_CHECK(parameters(reply) == none);
  } else if (fresh[5] != orva::kHornDeviceType) {
    FUZZ_CHECK(reply.outcome == Outcome::UnknownDevice);
    FUZZ_CHECK(parameters(reply) == none);
  } else {
    checkDecoded(s, reply);
  }
  return 0;
}
