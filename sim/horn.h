// The simulated horn: the device side of the protocol, free of any transport,
// so that the in-process simulation and a kernel-level (uhid) horn share it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orva::sim {

// What the horn stores and reports about itself.
struct HornState {
  std::uint8_t address = 1;
  std::uint32_t baudRate = 115200;
  std::uint8_t parity = 0;
  std::uint8_t dataBits = 3;
  std::uint8_t stopBits = 0;
  std::uint8_t firmwareMajor = 0x01;
  std::uint8_t firmwareMinor = 0x00;
  std::uint8_t deviceType = 0xA1;
  std::array<std::uint8_t, 4> signature{};  // mark put at bytes 1..4 of the information reply
  std::array<bool, 2> channels{};           // LT0, LT1
  int loaderCalls = 0;                      // "Call Loader" commands taken
  int loaderJumps = 0;                      // "Jump Loader" commands taken
  int restarts = 0;                         // restarts into a new firmware after a valid image
};

// A block transfer as the horn sees it: the header's announcement, then the
// raw data reports reassembled into the image.
struct HornTransfer {
  std::uint32_t length = 0;  // announced in the header
  std::uint32_t blocks = 0;
  std::uint32_t rem = 0;
  std::uint32_t blocksLeft = 0;
  std::vector<std::uint8_t> image;                     // reassembled bytes
  std::vector<std::vector<std::uint8_t>> dataReports;  // every data report as it came
};

// What the horn made of the image when it was told to jump to its loader.
struct ImageCheck {
  bool checked = false;   // a jump came after a transfer
  bool accepted = false;  // length and sum of the firmware in the image are right
  std::uint32_t firmwareLength = 0;
};

class Horn {
 public:
  explicit Horn(HornState state);

  // One output report from the host, report ID at byte 0. Returns the input
  // report it answers with (inputLength bytes, report ID 0), if any.
  std::optional<std::vector<std::uint8_t>> receive(const std::uint8_t* report, int length, int inputLength);

  // A frame the horn would act on: byte 2 is 0x22, the key stands reversed
  // at 31..34 and the checksum over 0..34 follows at 35..38.
  static bool frameValid(const std::uint8_t* report, int length);

  HornState state;
  bool replies = true;  // false: takes commands but never answers
  int replyLength = 0;  // > 0: the information reply is cut to this many bytes
  // What it reports once it has restarted after a valid image: the new
  // firmware's version and, for a wrong image, another device type.
  std::optional<std::array<std::uint8_t, 2>> firmwareAfter;
  std::optional<std::uint8_t> deviceTypeAfter;
  // Every frame it accepted, and how many it ignored, for tests.
  std::vector<std::vector<std::uint8_t>> accepted;
  int ignored = 0;
  HornTransfer transfer;
  ImageCheck lastImage;
  // The firmware image layout: length and 32-bit sum at 0 and 4, firmware at 8208.
  static ImageCheck checkImage(const std::vector<std::uint8_t>& image);

 private:
  std::vector<std::uint8_t> informationReply(int inputLength) const;
  void restart();
};

// One line of what the horn holds and what it made of the last transfer,
// numbered from 1: how every simulated horn reports its state at the end of
// a run.
std::string describeHorn(const Horn& horn, int number);

// The horn's report descriptor: a vendor-defined collection with one input
// and one output report of the given sizes (report ID not included) and no
// numbered reports.
std::vector<std::uint8_t> hornReportDescriptor(int inputBytes, int outputBytes);

}  // namespace orva::sim
