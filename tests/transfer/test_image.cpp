// The firmware image: files in, layout, and the update's end against the
// simulated horn.
#include "base/result.h"
#include "tests/platform_texts.h"
#include "transfer/firmware_image.h"
#include "transfer/image.h"
#include "tests/sim_bus.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orva {
namespace {

using testing::SimBus;

// Builds firmware images from files and from bytes, checks their layout byte by byte, and sends
// some of them to a simulated horn. Files writes the inputs into a temporary directory that goes
// away with it; loadLoader's result is passed to loadFirmware, whose image goes to
// sendImageAndJump. Loading works without a scan, but sending needs one first. The image is a
// 16-byte header, 8192 bytes for the loader, and the firmware from byte 8208 on.
struct Files {
  QTemporaryDir dir;
  // Writing a name again replaces the file. The QFile closes when it goes out of scope, so the
  // bytes are on disk before the caller uses the path. The check is an EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
};

QByteArray pattern(int size, int seed = 3) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * seed + 11) & 0xFF);
  return bytes;
}

TEST(FirmwareImage, SmallFirmwareLayout) {
  Files files;
  SimBus bus;
  Session& s = bus.session;
  const Image loader = loadLoader(s, files.write("loader.bin", QByteArray("LOADER"))).value();
  const Image image = loadFirmware(s, loader, files.write("fw.bin", QByteArray("\x01\x02\xFF", 3))).value();

  ASSERT_EQ(image.size(), 8211u);
  // Two little-endian 32-bit numbers: the firmware's length, 3, then the sum of its bytes, 1 + 2 +
  // 255 = 258 = 0x0102, stored as 02 01 00 00. The byte 0xFF has to count as 255, not as -1.
  EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + 8),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 2, 1, 0, 0}));
  for (int i = 8; i < 16; ++i) EXPECT_EQ(image[i], 0) << "header byte " << i;
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&image[16]), 6), "LOADER");
  for (int i = 22; i < 8208; ++i) ASSERT_EQ(image[i], 0) << "loader area past the loader, byte " << i;
  EXPECT_EQ(image[8208], 0x01);
  EXPECT_EQ(image[8210], 0xFF);
  // Loading the loader logs nothing, and the length logged is the firmware file's, not the image's
  // 8211.
  EXPECT_EQ(bus.log, QStringList{"FW FileLength => 3"});

  ASSERT_TRUE(s.scan());
  const UpdateResult update = sendImageAndJump(s, image, nullptr);
  EXPECT_TRUE(update.ok());
  const sim::Horn& horn = *bus.controller.horns()[0];
  // 8211 = 128 * 64 + 19, so 128 full reports and one with 19 bytes.
  EXPECT_EQ(horn.transfer.blocks, 129u);
  EXPECT_EQ(horn.transfer.rem, 19u);
  EXPECT_EQ(horn.transfer.length, 8211u);
  EXPECT_TRUE(horn.lastImage.accepted);
  EXPECT_EQ(horn.lastImage.firmwareLength, 3u);
  EXPECT_EQ(horn.accepted.back()[1], 0x41) << "the jump comes after the last data report";
}

// The image on its own: bytes in, image out.
TEST(FirmwareImage, BuiltFromBytes) {
  const std::vector<std::uint8_t> firmware = {0x01, 0x02, 0xFF};
  const std::vector<std::uint8_t> image = buildFirmwareImage(std::vector<std::uint8_t>{'L', 'D'}, firmware);
  std::vector<std::uint8_t> expected(8211, 0);
  const std::uint8_t head[] = {0x03, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00};  // length 3, sum 0x102
  std::copy(std::begin(head), std::end(head), expected.begin());
  expected[16] = 'L';
  expected[17] = 'D';
  expected[8208] = 0x01;
  expected[8209] = 0x02;
  expected[8210] = 0xFF;
  EXPECT_EQ(image, expected);

  // Only the loader's first 8192 bytes count; no loader leaves the area zero.
  std::vector<std::uint8_t> longLoader(9000);
  for (std::size_t i = 0; i < longLoader.size(); ++i) longLoader[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::vector<std::uint8_t> cut = buildFirmwareImage(longLoader, firmware);
  ASSERT_EQ(cut.size(), 8211u);
  EXPECT_TRUE(std::equal(cut.begin() + 16, cut.begin() + 8208, longLoader.begin()));
  const std::vector<std::uint8_t> none = buildFirmwareImage({}, firmware);
  // Starts at byte 8, so it covers the header's zero half as well as the loader area.
  EXPECT_TRUE(std::all_of(none.begin() + 8, none.begin() + 8208, [](std::uint8_t b) { return b == 0; }));

  // Length and sum are the firmware's, little-endian.
  const std::vector<std::uint8_t> big(0x01020305 / 0xFF + 1, 0xFF);
  // The size is chosen to fill all four bytes of the sum: 66311 bytes of 0xFF add up to 16909305 =
  // 0x010203F9, stored as F9 03 02 01. The length 66311 = 0x00010307 is stored as 07 03 01 00, so
  // a wrong byte order shows in either field.
  const std::vector<std::uint8_t> wrapped = buildFirmwareImage({}, big);
  const std::uint32_t sum = static_cast<std::uint32_t>(big.size() * 0xFF);
  EXPECT_EQ(wrapped[4] | wrapped[5] << 8 | wrapped[6] << 16 | std::uint32_t(wrapped[7]) << 24, sum);
  EXPECT_EQ(wrapped[0] | wrapped[1] << 8 | wrapped[2] << 16 | std::uint32_t(wrapped[3]) << 24, big.size());
}

TEST(FirmwareImage, TwoMebibytesAcceptedOneMoreRefused) {
  Files files;
  SimBus bus;
  Session& s = bus.session;
  const Image loader = loadLoader(s, files.write("loader.bin", pattern(100))).value();
  const Image image = loadFirmware(s, loader, files.write("big.bin", pattern(2097152, 5))).value();
  // The 2 MiB limit applies to the firmware file; the 8208 bytes in front of it come on top.
  EXPECT_EQ(image.size(), 2097152u + 8208u);
  ASSERT_TRUE(s.scan());
  const UpdateResult update = sendImageAndJump(s, image, nullptr);
  EXPECT_TRUE(update.ok());
  EXPECT_TRUE(bus.controller.horns()[0]->lastImage.accepted);

  const QString huge = files.write("huge.bin", pattern(2097153));
  // Both loads run, in the order written, before the loop body starts. That makes loadSendFile's
  // log line the last one, and it shows that a refused file still has its length logged.
  for (const Result<Image>& load : {loadFirmware(s, loader, huge), loadSendFile(s, huge)}) {
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().fault(), Fault::TooLarge);
    EXPECT_EQ(load.message(), kFileTooLarge);
  }
  EXPECT_EQ(bus.log.last(), "FileLength => 2097153");

  // An empty loader or firmware is refused: an update without one would
  // leave the horn without firmware. An empty file is sent as it is.
  const QString empty = files.write("empty.bin", {});
  EXPECT_EQ(loadLoader(s, empty).message(), "The loader '" + empty + "' is empty; nothing was sent.");
  EXPECT_EQ(loadFirmware(s, loader, empty).message(), "The firmware file '" + empty + "' is empty; nothing was sent.");
  const Result<Image> sent = loadSendFile(s, empty);
  ASSERT_TRUE(sent) << sent.message().toStdString();
  EXPECT_TRUE(sent->empty());

  // A loader longer than its place in the image is cut there, and said so;
  // one that fits says nothing.
  for (const int size : {8192, 8193}) {
    // Declared inside the loop so that a note about one size cannot carry over to the other. 8192
    // bytes just fit and leave it empty; 8193 lose one byte and fill it.
    QString cut;
    const Image fitted = loadLoader(s, files.write("long-loader.bin", pattern(size)), &cut).value();
    EXPECT_EQ(fitted.size(), 8192u);
    EXPECT_EQ(cut.isEmpty(), size == 8192) << cut.toStdString();
    if (size > 8192) {
      EXPECT_TRUE(cut.contains("(8193 bytes): only its first 8192 go to the horn")) << cut.toStdString();
    }
  }
  // An empty file has the fault Refused, distinct from TooLarge above and from the Input fault of
  // a file that cannot be read.
  EXPECT_EQ(loadFirmware(s, loader, empty).error().fault(), Fault::Refused);
}

TEST(FirmwareImage, UnreadableFilesNameThemselves) {
  Files files;
  SimBus bus;
  const QString missing = files.dir.filePath("RunRAM_UpdateFW.bin");
  const std::vector<std::pair<QString, QString>> cases = {
      {missing, "cannot open '" + missing + "': " + testing::noSuchFile()},
      {files.dir.path(), "cannot open '" + files.dir.path() + "': Is a directory"},
  };
  for (const auto& [path, message] : cases) {
    // The loader passed to loadFirmware is a single byte, enough here because the firmware's path
    // is what fails.
    for (const Result<Image>& load : {loadLoader(bus.session, path), loadFirmware(bus.session, Image{1}, path),
                                      loadSendFile(bus.session, path)}) {
      ASSERT_FALSE(load) << path.toStdString() << " was read";
      EXPECT_EQ(load.error().fault(), Fault::Input);
      EXPECT_EQ(load.message(), message);
    }
  }
}

TEST(FirmwareImage, HornGoneMidTransferGetsNoJump) {
  Files files;
  // The horn takes 50 reports, the header and 49 of data, and is then gone. The image of 8208 +
  // 4000 = 12208 bytes needs 191 data reports, so the loss falls well inside the transfer.
  SimBus bus("drop=50");
  Session& s = bus.session;
  const Image loader = loadLoader(s, files.write("loader.bin", pattern(8192))).value();
  const Image image = loadFirmware(s, loader, files.write("fw.bin", pattern(4000))).value();
  ASSERT_TRUE(s.scan());
  const UpdateResult update = sendImageAndJump(s, image, nullptr);
  // The failure is recorded in the transfer's own status, and it alone makes ok() false.
  ASSERT_FALSE(update.transfer);
  EXPECT_EQ(update.transfer.error().fault(), Fault::Device);
  EXPECT_FALSE(update.ok());
  EXPECT_EQ(bus.controller.horns()[0]->state.loaderJumps, 0);
  EXPECT_EQ(bus.controller.horns()[0]->transfer.dataReports.size(), 49u);
}

}  // namespace
}  // namespace orva
