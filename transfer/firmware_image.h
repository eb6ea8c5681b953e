// The firmware update image, apart from any file or device: bytes in, image
// out. The horn's loader checks it before it replaces the firmware:
//   0..3     firmware length, little-endian
//   4..7     32-bit sum of the firmware bytes, little-endian
//   8..15    zero
//   16..8207 the loader's first 8192 bytes, zero-padded
//   8208..   the firmware
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orva {

std::size_t firmwareImageLength(std::size_t firmwareBytes);

// Writes the image into image and returns its length, or 0 (writing nothing)
// when image holds fewer than firmwareImageLength bytes. Only the loader's
// first 8192 bytes count.
std::size_t buildFirmwareImage(std::span<const std::uint8_t> loader, std::span<const std::uint8_t> firmware,
                               std::span<std::uint8_t> image);
std::vector<std::uint8_t> buildFirmwareImage(std::span<const std::uint8_t> loader,
                                             std::span<const std::uint8_t> firmware);

}  // namespace orva
