// Loading any file as the file to send and as firmware. The send file comes
// back as it is (an empty one is refused); the firmware image is its length and 32-bit sum
// little-endian at 0 and 4, the firmware at 8208, with the loader given
// zero-padded between them.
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
  QString libraryText() const override { return QStringLiteral("none"); }
};

std::uint32_t le(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One session for every input, whose log and trace the loads use.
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

  // A file to send comes back as it is, an empty one too (sent as a
  // transfer of 0 bytes).
  const orva::Result<orva::Image> sent = orva::loadSendFile(s, path);
  FUZZ_CHECK(sent.ok());
  FUZZ_CHECK(static_cast<std::ptrdiff_t>(sent->size()) == n);
  FUZZ_CHECK(std::equal(data, data + size, sent->begin()));

  // An empty firmware is refused; otherwise the image carries the loader,
  // zero-padded, between the header and the firmware.
  constexpr std::ptrdiff_t kPrefix = orva::protocol::kImagePrefix;
  const orva::Image loader(data, data + std::min<std::size_t>(size, 8192) / 2);
  const orva::Result<orva::Image> image = orva::loadFirmware(s, loader, path);
  if (size == 0) {
    FUZZ_CHECK(!image.ok() && image.error().fault() == orva::Fault::Refused);
    return 0;
  }
  FUZZ_CHECK(image.ok());
  const orva::Image& i = *image;
  FUZZ_CHECK(static_cast<std::ptrdiff_t>(i.size()) == kPrefix + n);
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < size; ++k) sum += data[k];
  FUZZ_CHECK(le(&i[0]) == size);
  FUZZ_CHECK(le(&i[4]) == sum);
  FUZZ_CHECK(std::all_of(i.begin() + 8, i.begin() + 16, [](std::uint8_t b) { return b == 0; }));
  const auto loaderEnd = i.begin() + 16 + static_cast<std::ptrdiff_t>(loader.size());
  FUZZ_CHECK(std::equal(loader.begin(), loader.end(), i.begin() + 16));
  FUZZ_CHECK(std::all_of(loaderEnd, i.begin() + kPrefix, [](std::uint8_t b) { return b == 0; }));
  FUZZ_CHECK(std::equal(data, data + size, i.begin() + kPrefix));
  return 0;
}
