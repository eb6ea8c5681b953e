// Decoding the information reply when the report's buffer holds the
// previous reply and a new one of any length and content arrives over it, as
// hidraw delivers short reports. A reply that does not reach byte 15 never changes the
// device parameters; a full one from a horn decodes to exactly its bytes;
// anything else changes nothing.
#include "commands/device_info.h"

#include "orva_settings.h"

#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <tuple>

namespace {

auto parameters(const orva::InformationReply& reply) {
  const orva::HornSettings& h = reply.settings;
  return std::make_tuple(h.address, h.baudRate, h.parity, h.dataBit, h.stopBit);
}

// The reply as the horn sends it: bytes 8..15 are the address, the baud
// rate big-endian, parity, data bits and stop bits.
void checkDecoded(const orva::Session::Report& s, const orva::InformationReply& reply) {
  const auto& r = s.bytes;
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
  orva::Session::Report s;
  FuzzedDataProvider in(data, size);

  // The previous reply: a full good one, the whole buffer stale with it.
  std::fill(s.bytes.begin(), s.bytes.end(), in.ConsumeIntegral<std::uint8_t>());
  const auto stale = in.ConsumeBytes<std::uint8_t>(16);
  std::copy(stale.begin(), stale.end(), s.bytes.begin());
  std::copy(orva::settings::ReplySignature.begin(), orva::settings::ReplySignature.end(), s.bytes.begin() + 1);
  s.bytes[5] = orva::kHornDeviceType;
  s.length = 65;
  checkDecoded(s, orva::evaluateInformationReply(s));

  // The new reply over it: no settings unless it is the horn's.
  const auto none = parameters(orva::InformationReply{});
  const std::uint32_t length = in.ConsumeIntegralInRange<std::uint32_t>(1, orva::Session::kBufferSize);
  const auto fresh = in.ConsumeBytes<std::uint8_t>(length);
  std::copy(fresh.begin(), fresh.end(), s.bytes.begin());
  s.length = static_cast<std::uint32_t>(fresh.size());
  const orva::InformationReply reply = orva::evaluateInformationReply(s);

  using Outcome = orva::InformationReply::Outcome;
  if (s.length < 16) {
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
