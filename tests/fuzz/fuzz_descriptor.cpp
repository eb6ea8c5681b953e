// Report lengths from any report descriptor, against a plain walk of the
// items that adds up the bits in 128 bits, where no real descriptor can
// overflow: the parser's lengths never wrap round.
#include "backends/descriptor.h"

#include "tests/fuzz/fuzz_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace {

using Wide = unsigned __int128;

struct Expected {
  int input = 0;
  int output = 0;
  bool numbered = false;
};

// A report of this many bits: whole bytes plus the report ID, at most
// INT32_MAX; none for no bits.
int lengthOf(Wide bits) {
  if (bits == 0) return 0;
  const Wide bytes = (bits + 7) / 8 + 1;
  return bytes > 0x7fffffff ? 0x7fffffff : static_cast<int>(bytes);
}

std::optional<Expected> walk(const std::uint8_t* data, std::size_t size) {
  struct Globals {
    std::uint32_t size = 0, count = 0, id = 0;
  } globals;
  std::vector<Globals> pushed;
  std::map<std::uint32_t, std::pair<Wide, Wide>> bits;  // per report ID: input, output
  Expected e;
  std::size_t i = 0;
  while (i < size) {
    if (data[i] == 0xFE) {  // long item: data size, tag, data
      if (size - i < 3 || size - i - 3 < data[i + 1]) return std::nullopt;
      i += 3 + data[i + 1];
      continue;
    }
    const std::size_t n = (data[i] & 3) == 3 ? 4 : (data[i] & 3);
    if (size - i - 1 < n) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = n; k > 0; --k) value = value << 8 | data[i + k];
    const int type = (data[i] >> 2) & 3;
    const int tag = data[i] >> 4;
    if (type == 0 && (tag == 8 || tag == 9)) {
      auto& [in, out] = bits[globals.id];
      (tag == 8 ? in : out) += Wide(globals.size) * globals.count;
    } else if (type == 1) {
      if (tag == 7) globals.size = value;
      if (tag == 8) {
        globals.id = value;
        e.numbered = true;
      }
      if (tag == 9) globals.count = value;
      if (tag == 0xA) pushed.push_back(globals);
      if (tag == 0xB && !pushed.empty()) {
        globals = pushed.back();
        pushed.pop_back();
      }
    }
    i += 1 + n;
  }
  for (const auto& [id, io] : bits) {
    e.input = std::max(e.input, lengthOf(io.first));
    e.output = std::max(e.output, lengthOf(io.second));
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lengths = orva::parseReportDescriptor(data, size);
  const auto expected = walk(data, size);
  FUZZ_CHECK(lengths.has_value() == expected.has_value());
  if (!lengths) return 0;
  FUZZ_CHECK(lengths->input == expected->input);
  FUZZ_CHECK(lengths->output == expected->output);
  FUZZ_CHECK(lengths->numbered == expected->numbered);
  return 0;
}
