// The simulated horn fed any sequence of output reports. Reports may be
// sealed by the harness so that the commands behind the frame checks are
// reached. Every report is checked against what the horn is meant to do: a
// frame it must ignore changes nothing, the information reply carries its
// state, the settings command stores what it carries, data reports add to
// the image, and the loader jump checks the image's length and sum.
#include "sim/horn.h"

#include "orva_settings.h"

#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using orva::sim::HornState;

auto fields(const HornState& s) {
  return std::tie(s.address, s.baudRate, s.parity, s.dataBits, s.stopBits, s.firmwareMajor, s.firmwareMinor,
                  s.deviceType, s.signature, s.channels, s.loaderCalls, s.loaderJumps, s.restarts);
}

std::uint32_t le(const Bytes& r, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | r[at + static_cast<std::size_t>(k)];
  return v;
}

std::uint32_t sum(const std::uint8_t* from, const std::uint8_t* to) {
  std::uint32_t s = 0;
  for (; from != to; ++from) s += *from;
  return s;
}

// At least 39 bytes: marker 0x22 at 2, the key reversed at 31..34, the sum of 0..34
// little-endian at 35..38.
bool wellFormed(const Bytes& r) {
  if (r.size() < 39 || r[2] != 0x22) return false;
  for (std::size_t k = 0; k < 4; ++k)
    if (r[34 - k] != orva::settings::CommandKey[k]) return false;
  return le(r, 35, 4) == sum(r.data(), r.data() + 35);
}

// Whole: marker, key and checksum; or the checksum alone over whatever marker
// and key stand there, so that those checks are met one at a time.
enum Seal { kNone, kWhole, kChecksum };

void seal(Bytes& r, int how) {
  if (how == kNone || r.size() < 39) return;
  if (how == kWhole) {
    r[2] = 0x22;
    for (std::size_t k = 0; k < 4; ++k) r[34 - k] = orva::settings::CommandKey[k];
  }
  const std::uint32_t s = sum(r.data(), r.data() + 35);
  for (std::size_t k = 0; k < 4; ++k) r[35 + k] = static_cast<std::uint8_t>(s >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  HornState initial;
  initial.signature = orva::settings::ReplySignature;
  initial.address = in.ConsumeIntegral<std::uint8_t>();
  initial.baudRate = in.ConsumeIntegral<std::uint32_t>();
  initial.deviceType = in.ConsumeIntegral<std::uint8_t>();
  orva::sim::Horn horn(initial);
  horn.replies = in.ConsumeBool();
  horn.replyLength = in.ConsumeIntegralInRange(0, 80);
  // What it runs after a valid image: taken from what was drawn already, so
  // that the seeds keep their meaning.
  horn.firmwareAfter = std::array<std::uint8_t, 2>{0x02, initial.address};
  horn.deviceTypeAfter = static_cast<std::uint8_t>(initial.deviceType ^ 0x01);
  const int inputLength = in.ConsumeIntegralInRange(1, 600);

  while (in.remaining_bytes() > 0) {
    const int how = in.ConsumeIntegralInRange(0, 2);
    Bytes r = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 600));
    seal(r, how);

    const HornState before = horn.state;
    const std::uint32_t blocksLeft = horn.transfer.blocksLeft;  // the transfer, not copied: it grows large
    const std::size_t imageSize = horn.transfer.image.size();
    const int ignored = horn.ignored;
    const std::size_t accepted = horn.accepted.size();
    const auto reply = horn.receive(r.data(), static_cast<int>(r.size()), inputLength);
    HornState expected = before;

    if (blocksLeft > 0) {
      // Raw data: the payload after the report ID, the last block only up to the announced length.
      FUZZ_CHECK(!reply);
      const std::size_t taken = std::min<std::size_t>(horn.transfer.length - imageSize, r.empty() ? 0 : r.size() - 1);
      FUZZ_CHECK(horn.transfer.blocksLeft == blocksLeft - 1);
      FUZZ_CHECK(horn.transfer.image.size() == imageSize + taken);
      if (taken > 0)
        FUZZ_CHECK(std::equal(r.begin() + 1, r.begin() + 1 + static_cast<long>(taken),
                              horn.transfer.image.end() - static_cast<long>(taken)));
      FUZZ_CHECK(horn.transfer.image.size() <= horn.transfer.length);
      FUZZ_CHECK(horn.ignored == ignored && horn.accepted.size() == accepted);
    } else if (!wellFormed(r)) {
      FUZZ_CHECK(!orva::sim::Horn::frameValid(r.data(), static_cast<int>(r.size())));
      FUZZ_CHECK(!reply);
      FUZZ_CHECK(horn.ignored == ignored + 1 && horn.accepted.size() == accepted);
      FUZZ_CHECK(horn.transfer.image.size() == imageSize && horn.transfer.blocksLeft == 0);
    } else {
      FUZZ_CHECK(horn.ignored == ignored && horn.accepted.size() == accepted + 1 && horn.accepted.back() == r);
      FUZZ_CHECK(reply.has_value() == (r[1] == 0x02 && horn.replies));
      switch (r[1]) {
        case 0x02:
          if (reply) {
            const int cut = horn.replyLength > 0 && horn.replyLength < inputLength ? horn.replyLength : inputLength;
            Bytes full(static_cast<std::size_t>(std::max(inputLength, 16)), 0);
            const std::uint32_t baud = before.baudRate;
            const Bytes head = {0,
                                before.signature[0],
                                before.signature[1],
                                before.signature[2],
                                before.signature[3],
                                before.deviceType,
                                before.firmwareMajor,
                                before.firmwareMinor,
                                before.address,
                                static_cast<std::uint8_t>(baud >> 24),
                                static_cast<std::uint8_t>(baud >> 16),
                                static_cast<std::uint8_t>(baud >> 8),
                                static_cast<std::uint8_t>(baud),
                                before.parity,
                                before.dataBits,
                                before.stopBits};
            std::copy(head.begin(), head.end(), full.begin());
            full.resize(static_cast<std::size_t>(cut));
            FUZZ_CHECK(*reply == full);
          }
          break;
        case 0x36:
          expected.address = r[8];
          expected.baudRate = le(Bytes{r[12], r[11], r[10], r[9]}, 0, 4);  // big-endian on the wire
          expected.parity = r[13];
          expected.dataBits = r[14];
          expected.stopBits = r[15];
          break;
        case 0x10:
          if (r[3] < 2) expected.channels[r[3]] = r[4] != 0;
          break;
        case 0x31:
          FUZZ_CHECK(horn.transfer.rem == le(r, 7, 2) && horn.transfer.blocks == le(r, 15, 4) &&
                     horn.transfer.length == le(r, 19, 4) && horn.transfer.blocksLeft == horn.transfer.blocks &&
                     horn.transfer.image.empty());
          break;
        case 0x40:
          ++expected.loaderCalls;
          break;
        case 0x41: {
          ++expected.loaderJumps;
          // Length and 32-bit sum of the firmware at 0 and 4, the firmware at 8208.
          const Bytes& image = horn.transfer.image;
          const bool accept = image.size() >= 8208 && image.size() - 8208 == le(image, 0, 4) &&
                              sum(image.data() + 8208, image.data() + image.size()) == le(image, 4, 4);
          FUZZ_CHECK(horn.lastImage.checked && horn.lastImage.accepted == accept);
          // A valid image restarts it into the new firmware.
          if (accept) {
            ++expected.restarts;
            expected.firmwareMajor = 0x02;
            expected.firmwareMinor = initial.address;
            expected.deviceType = static_cast<std::uint8_t>(initial.deviceType ^ 0x01);
          }
          break;
        }
        default:
          break;
      }
    }
    FUZZ_CHECK(fields(horn.state) == fields(expected));
  }
  return 0;
}
