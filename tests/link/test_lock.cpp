// The horn lock of one program per horn.
#include "link/device_lock.h"
#include "link/hid_platform.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orva {
namespace {

struct Folder {
  QTemporaryDir dir;
  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
};

TEST(DeviceLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  Folder folder;
  const QString node = folder.write("hidraw0", {});
  DeviceLock first;
  ASSERT_EQ(first.acquire(node).message(), "");
  DeviceLock second;
  EXPECT_EQ(second.acquire(node).message(), kDeviceInUse);
  EXPECT_FALSE(second.held());
  first.release();
  EXPECT_EQ(second.acquire(node).message(), "");
#ifdef _WIN32
  // The lock goes by the device's path, whatever its case.
  DeviceLock third;
  EXPECT_EQ(third.acquire(node.toUpper()).message(), kDeviceInUse);
#else
  EXPECT_EQ(DeviceLock().acquire(folder.dir.filePath("gone")).message(), "No such file or directory");
#endif
}

}  // namespace
}  // namespace orva
