// Report lengths from report descriptors.
#include "backends/descriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace orva {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A vendor-defined device with 64-byte input and output reports, as the horn has.
const Bytes kVendor64 = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                         0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
// Numbered reports: ID 1 with 8 bytes in and 32 out, ID 2 with 16 bytes in.
const Bytes kNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x09, 0x01, 0x81,
                         0x02, 0x95, 0x20, 0x09, 0x01, 0x91, 0x02, 0x85, 0x02, 0x95, 0x10, 0x09, 0x01, 0x81, 0x02, 0xC0};
// A boot keyboard: 8 bytes in, the 1-byte LED report out.
const Bytes kKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25,
                         0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05,
                         0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91,
                         0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65,
                         0x81, 0x00, 0xC0};
// Push and pop around a change of report size, and a long item to skip.
const Bytes kPushPopLong = {0x75, 0x08, 0x95, 0x40, 0xA4, 0x75, 0x01, 0x95, 0x01, 0xB4,
                            0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x81, 0x02};

// Input items of 0xFFFFFFFF x 0xFFFFFFFF bits and 3 x 0xAAAAAB55 bits: a sum
// that wraps past 64 bits to exactly 64 bytes. Output: 64 bytes.
const Bytes kHugeInput = {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x75, 0x03,
                          0x97, 0x55, 0xAB, 0xAA, 0xAA, 0x81, 0x02, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02};

Bytes cut(const Bytes& bytes, std::size_t drop) { return Bytes(bytes.begin(), bytes.end() - static_cast<long>(drop)); }

struct Case {
  const char* name;
  Bytes descriptor;
  bool valid;
  ReportLengths expected;
};

class DescriptorTest : public ::testing::TestWithParam<Case> {};

TEST_P(DescriptorTest, Lengths) {
  const Case& c = GetParam();
  const auto lengths = parseReportDescriptor(c.descriptor.data(), c.descriptor.size());
  ASSERT_EQ(lengths.has_value(), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(lengths->input, c.expected.input);
  EXPECT_EQ(lengths->output, c.expected.output);
  EXPECT_EQ(lengths->numbered, c.expected.numbered);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, DescriptorTest,
    ::testing::Values(Case{"Vendor64", kVendor64, true, {65, 65, false}},
                      Case{"Numbered", kNumbered, true, {17, 33, true}},
                      Case{"Keyboard", kKeyboard, true, {9, 2, false}},
                      Case{"PushPopAndLongItem", kPushPopLong, true, {65, 0, false}},
                      Case{"Empty", {}, true, {0, 0, false}},
                      Case{"BitTotalsSaturate", kHugeInput, true, {0x7fffffff, 65, false}},
                      // cut inside an item's data: "91 02" without its 02; "26 FF 00" without its 00
                      Case{"TruncatedItemData", cut(kVendor64, 2), false, {}},
                      Case{"TruncatedMidDescriptor", Bytes(kVendor64.begin(), kVendor64.begin() + 11), false, {}},
                      Case{"TruncatedLongItem", {0xFE, 0x04, 0x10, 0xAA}, false, {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orva
