/*
 * Lays out the update image in memory: the vector overload allocates exactly firmwareImageLength
 * bytes and passes them to the span overload, which checks the room before it writes.
 */
#include "transfer/firmware_image.h"

#include "link/protocol.h"

#include <algorithm>

namespace orva {

std::size_t firmwareImageLength(std::size_t firmwareBytes) { return protocol::kImagePrefix + firmwareBytes; }

std::size_t buildFirmwareImage(std::span<const std::uint8_t> loader, std::span<const std::uint8_t> firmware,
                               std::span<std::uint8_t> image) {
  const std::size_t length = firmwareImageLength(firmware.size());
  if (image.size() < length) return 0;  // no room: no image
  // Wraps modulo 2^32. Firmware FF 02 sums to 0x101, so bytes 0..3 become 02 00 00 00 and bytes
  // 4..7 01 01 00 00.
  std::uint32_t sum = 0;
  for (const std::uint8_t b : firmware) sum += b;
  const auto bytes = static_cast<std::uint32_t>(firmware.size());
  for (int k = 0; k < 4; ++k) {
    image[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(bytes >> (8 * k));
    image[static_cast<std::size_t>(4 + k)] = static_cast<std::uint8_t>(sum >> (8 * k));
  }
  // A caller's buffer may hold old data, so the gaps are zeroed explicitly.
  std::fill(image.begin() + 8, image.begin() + protocol::kLoaderOffset, std::uint8_t{0});
  const std::size_t used = std::min<std::size_t>(loader.size(), protocol::kLoaderArea);
  const auto area = image.begin() + protocol::kLoaderOffset;
  std::copy_n(loader.begin(), used, area);
  // Padding a short loader keeps the firmware at its fixed offset.
  std::fill(area + static_cast<std::ptrdiff_t>(used), area + protocol::kLoaderArea, std::uint8_t{0});
  // The firmware must not overlap image: the writes above would already have changed it.
  std::copy(firmware.begin(), firmware.end(), image.begin() + protocol::kImagePrefix);
  return length;
}

std::vector<std::uint8_t> buildFirmwareImage(std::span<const std::uint8_t> loader,
                                             std::span<const std::uint8_t> firmware) {
  std::vector<std::uint8_t> image(firmwareImageLength(firmware.size()));
  buildFirmwareImage(loader, firmware, image);
  return image;
}

}  // namespace orva
