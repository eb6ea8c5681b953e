/*
 * Walks a HID report descriptor item by item and adds up how many bits each report ID carries in
 * each direction. Global items change the current size, count and ID; an input or output main item
 * adds size times count to the totals of the current ID. At the end the largest total in each
 * direction becomes a length in bytes.
 */
#include "backends/descriptor.h"

#include <limits>
#include <map>
#include <vector>

namespace orva {

namespace {

struct Globals {
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint32_t reportId = 0;
};

struct Bits {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
};

// Bit totals saturate: a descriptor that adds up past 64 bits stays huge
// instead of wrapping round to a plausible length.
void addSaturating(std::uint64_t& total, std::uint64_t add) {
  total = add > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                  : total + add;
}

// Rounds up to whole bytes and adds the ID byte: 12 bits give 1 + 1 + 1 = 3. No bits means no
// report and stays 0; a length too large for an int is capped.
int bytesWithId(std::uint64_t bits) {
  if (bits == 0) return 0;
  const std::uint64_t bytes = bits / 8 + (bits % 8 != 0) + 1;
  return bytes > 0x7fffffff ? 0x7fffffff : static_cast<int>(bytes);
}

}  // namespace

std::optional<ReportLengths> parseReportDescriptor(const std::uint8_t* data, std::size_t size) {
  Globals globals;
  std::vector<Globals> stack;
  std::map<std::uint32_t, Bits> reports;
  bool numbered = false;

  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t prefix = data[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 2 >= size) return std::nullopt;
      const std::size_t longSize = data[i + 1];
      if (i + 3 + longSize > size) return std::nullopt;
      i += 3 + longSize;
      continue;
    }
    // Code 3 means four data bytes, not three. Prefix 0x95 has size code 1, type 1 and tag 9: a
    // report count with one data byte.
    static constexpr std::size_t kSizes[4] = {0, 1, 2, 4};
    const std::size_t n = kSizes[prefix & 0x03];
    if (i + 1 + n > size) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < n; ++k) value |= std::uint32_t(data[i + 1 + k]) << (8 * k);
    const int type = (prefix >> 2) & 0x03;
    const int tag = prefix >> 4;

    if (type == 0) {  // main item
      Bits& bits = reports[globals.reportId];
      // Widened before multiplying, so that two 32-bit values cannot overflow.
      const std::uint64_t add = std::uint64_t(globals.reportSize) * globals.reportCount;
      if (tag == 0x8) addSaturating(bits.input, add);
      if (tag == 0x9) addSaturating(bits.output, add);
    } else if (type == 1) {  // global item
      switch (tag) {
        case 0x7: globals.reportSize = value; break;
        case 0x8:
          globals.reportId = value;
          numbered = true;
          break;
        case 0x9: globals.reportCount = value; break;
        // Push and pop save and restore size, count and report ID together; a pop with nothing
        // pushed is ignored.
        case 0xA: stack.push_back(globals); break;
        case 0xB:
          if (!stack.empty()) {
            globals = stack.back();
            stack.pop_back();
          }
          break;
        default: break;
      }
    }
    i += 1 + n;
  }

  ReportLengths lengths;
  lengths.numbered = numbered;
  for (const auto& [id, bits] : reports) {
    (void)id;
    if (bytesWithId(bits.input) > lengths.input) lengths.input = bytesWithId(bits.input);
    if (bytesWithId(bits.output) > lengths.output) lengths.output = bytesWithId(bits.output);
  }
  return lengths;
}

}  // namespace orva
