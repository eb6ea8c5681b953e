// The firmware image: files in, layout, and the update's end against the
// simulated horn.
#include "link/errors.h"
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

struct Files {
  QTemporaryDir dir;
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
  s.reserveFileBuf();
  std::fill(s.FileBuf.begin(), s.FileBuf.end(), 0xAA);  // an earlier transfer's bytes
  loadLoader(s, files.write("loader.bin", QByteArray("LOADER")));
  ASSERT_EQ(loadFirmware(s, files.write("fw.bin", QByteArray("\x01\x02\xFF", 3))), FileLoad::Loaded);

  EXPECT_EQ(s.FLen, 8211);
  EXPECT_EQ(std::vector<std::uint8_t>(s.FileBuf.begin(), s.FileBuf.begin() + 8),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 2, 1, 0, 0}));
  for (int i = 8; i < 16; ++i) EXPECT_EQ(s.FileBuf[i], 0) << "header byte " << i;
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&s.FileBuf[16]), 6), "LOADER");
  for (int i = 22; i < 8208; ++i) ASSERT_EQ(s.FileBuf[i], 0) << "loader area past the loader, byte " << i;
  EXPECT_EQ(s.FileBuf[8208], 0x01);
  EXPECT_EQ(s.FileBuf[8210], 0xFF);
  EXPECT_EQ(bus.log, QStringList{"FW FileLength => 3"});

  ASSERT_TRUE(s.GetHidCtlDevice());
  const UpdateResult update = sendImageAndJump(s, nullptr);
  EXPECT_TRUE(update.ok());
  const sim::Horn& horn = *bus.controller.horns()[0];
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
  EXPECT_TRUE(std::all_of(none.begin() + 8, none.begin() + 8208, [](std::uint8_t b) { return b == 0; }));

  // Length and sum are the firmware's, little-endian.
  const std::vector<std::uint8_t> big(0x01020305 / 0xFF + 1, 0xFF);
  const std::vector<std::uint8_t> wrapped = buildFirmwareImage({}, big);
  const std::uint32_t sum = static_cast<std::uint32_t>(big.size() * 0xFF);
  EXPECT_EQ(wrapped[4] | wrapped[5] << 8 | wrapped[6] << 16 | std::uint32_t(wrapped[7]) << 24, sum);
  EXPECT_EQ(wrapped[0] | wrapped[1] << 8 | wrapped[2] << 16 | std::uint32_t(wrapped[3]) << 24, big.size());
}

TEST(FirmwareImage, TwoMebibytesAcceptedOneMoreRefused) {
  Files files;
  SimBus bus;
  Session& s = bus.session;
  loadLoader(s, files.write("loader.bin", pattern(100)));
  ASSERT_EQ(loadFirmware(s, files.write("big.bin", pattern(2097152, 5))), FileLoad::Loaded);
  EXPECT_EQ(s.FLen, 2097152 + 8208);
  ASSERT_TRUE(s.GetHidCtlDevice());
  const UpdateResult update = sendImageAndJump(s, nullptr);
  EXPECT_TRUE(update.jumped);
  EXPECT_TRUE(bus.controller.horns()[0]->lastImage.accepted);

  EXPECT_EQ(loadFirmware(s, files.write("huge.bin", pattern(2097153))), FileLoad::TooLarge);
  EXPECT_EQ(loadSendFile(s, files.write("huge.bin", pattern(2097153))), FileLoad::TooLarge);
  EXPECT_EQ(bus.log.last(), "FileLength => 2097153");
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
    for (const auto& load : std::vector<std::function<void()>>{[&] { loadLoader(bus.session, path); },
                                                              [&] { loadFirmware(bus.session, path); },
                                                              [&] { loadSendFile(bus.session, path); }}) {
      try {
        load();
        ADD_FAILURE() << path.toStdString() << " was read";
      } catch (const Error& e) {
        EXPECT_EQ(e.message(), message);
      }
    }
  }
}

TEST(FirmwareImage, HornGoneMidTransferGetsNoJump) {
  Files files;
  SimBus bus("drop=50");
  Session& s = bus.session;
  loadLoader(s, files.write("loader.bin", pattern(8192)));
  ASSERT_EQ(loadFirmware(s, files.write("fw.bin", pattern(4000))), FileLoad::Loaded);
  ASSERT_TRUE(s.GetHidCtlDevice());
  const UpdateResult update = sendImageAndJump(s, nullptr);
  EXPECT_EQ(update.transfer.outcome, TransferResult::Outcome::WriteFailed);
  EXPECT_FALSE(update.jumped);
  EXPECT_EQ(bus.controller.horns()[0]->state.loaderJumps, 0);
  EXPECT_EQ(bus.controller.horns()[0]->transfer.dataReports.size(), 49u);
}

}  // namespace
}  // namespace orva
