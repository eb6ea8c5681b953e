// Loading any file as the file to send and as firmware. The send file lands
// in FileBuf as it is, FLen its size; the firmware image is its length and
// 32-bit sum little-endian at 0 and 4, the firmware at 8208, FLen the whole
// image, with the loader last read zero-padded between them.
#include "transfer/image.h"

#include "tests/fuzz/fuzz_check.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

class NoDevices : public orva::HidController {
 public:
  void enumerate(const EnumerateCallback&) override {}
  std::shared_ptr<orva::HidDevice> checkOutByIndex(int) override { return nullptr; }
};

std::uint32_t le(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One session for every input: its transfer buffers take megabytes.
  static NoDevices platform;
  static orva::Session s(platform);
  static QTemporaryDir dir;
  FUZZ_CHECK(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("input.bin"));
  {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size));
  }
  const auto n = static_cast<std::ptrdiff_t>(size);

  FUZZ_CHECK(orva::loadSendFile(s, path) == orva::FileLoad::Loaded);
  FUZZ_CHECK(s.FLen == n);
  FUZZ_CHECK(std::equal(data, data + size, s.FileBuf.begin()));

  // An empty firmware is refused; otherwise the image carries the loader
  // last read, zero-padded, between the header and the firmware.
  constexpr std::ptrdiff_t kPrefix = orva::Session::kImagePrefix;
  if (size == 0) {
    FUZZ_CHECK(orva::loadFirmware(s, path) == orva::FileLoad::Empty);
    return 0;
  }
  s.LoaderBuf.assign(data, data + std::min<std::size_t>(size, 8192) / 2);
  FUZZ_CHECK(orva::loadFirmware(s, path) == orva::FileLoad::Loaded);
  FUZZ_CHECK(s.FLen == kPrefix + n);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  FUZZ_CHECK(le(&s.FileBuf[0]) == size);
  FUZZ_CHECK(le(&s.FileBuf[4]) == sum);
  FUZZ_CHECK(std::all_of(s.FileBuf.begin() + 8, s.FileBuf.begin() + 16, [](std::uint8_t b) { return b == 0; }));
  const auto loaderEnd = s.FileBuf.begin() + 16 + static_cast<std::ptrdiff_t>(s.LoaderBuf.size());
  FUZZ_CHECK(std::equal(s.LoaderBuf.begin(), s.LoaderBuf.end(), s.FileBuf.begin() + 16));
  FUZZ_CHECK(std::all_of(loaderEnd, s.FileBuf.begin() + kPrefix, [](std::uint8_t b) { return b == 0; }));
  FUZZ_CHECK(std::equal(data, data + size, s.FileBuf.begin() + kPrefix));
  return 0;
}
