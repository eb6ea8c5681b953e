// The firmware image: files in, layout, and the update's end against the
// simulated horn.
#include "errors.h"
#include "image.h"
#include "sim_bus.h"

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
  EXPECT_TRUE(update.transfer.ok());
  EXPECT_TRUE(update.jumped);
  const sim::Horn& horn = *bus.controller.horns()[0];
  EXPECT_EQ(horn.transfer.blocks, 129u);
  EXPECT_EQ(horn.transfer.rem, 19u);
  EXPECT_EQ(horn.transfer.length, 8211u);
  EXPECT_TRUE(horn.lastImage.accepted);
  EXPECT_EQ(horn.lastImage.firmwareLength, 3u);
  EXPECT_EQ(horn.accepted.back()[1], 0x41) << "the jump comes after the last data report";
}

TEST(FirmwareImage, LoaderBeyond8192BytesIsCut) {
  Files files;
  SimBus bus;
  const QByteArray loader = pattern(9000);
  loadLoader(bus.session, files.write("loader.bin", loader));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&bus.session.FileBuf[16]), 8192), loader.left(8192));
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
      {missing, "cannot open '" + missing + "': No such file or directory"},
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
