// Report lengths from a HID report descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orva {

struct ReportLengths {
  int input = 0;   // largest input report in bytes, plus one for the report ID
  int output = 0;  // largest output report in bytes, plus one for the report ID
  bool numbered = false;  // the device uses report IDs
};

// Parses the main and global items that size reports. A descriptor whose last
// item runs past its end is rejected (nullopt): its lengths cannot be trusted.
std::optional<ReportLengths> parseReportDescriptor(const std::uint8_t* data, std::size_t size);

}  // namespace orva
