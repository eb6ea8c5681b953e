// File names as the platform gives them, input files that must not block,
// and terminal text.
#include "base/console.h"
#include "base/files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orva {
namespace {

TEST(FileNames, EveryByteSequenceSurvivesTheRoundTrip) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names files in UTF-16: there are no bytes to keep";
#endif
  const std::vector<QByteArray> names = {
      "fw.bin",
      "\xc3\xa9t\xc3\xa9.bin",            // UTF-8
      "\xff\xfe.bin",                      // not UTF-8
      "\xc3.bin",                          // a sequence cut short
      "\xe0\x80\xaf",                      // overlong
      "\xed\xa0\x80",                      // an encoded surrogate
      "\xf0\x9f\x94\x8a horn",             // outside the basic plane
      "\xf4\x90\x80\x80",                  // past Unicode
      QByteArray("a\x00z", 3).left(1),
  };
  for (const QByteArray& name : names) {
    SCOPED_TRACE(name.toHex().toStdString());
    EXPECT_EQ(encodeFileName(decodeFileName(name)), name);
  }
  EXPECT_EQ(decodeFileName("\xc3\xa9"), QStringLiteral("\u00e9")) << "UTF-8 decodes as UTF-8";
}

TEST(FileNames, TerminalLinesStayOneLine) {
  EXPECT_EQ(terminalLine(QStringLiteral("bad value 'od\nd'\r\t\x01")), QByteArray("bad value 'od\\nd'\\r\\t\\x01"));
#ifndef _WIN32
  EXPECT_EQ(terminalLine(decodeFileName("cannot open '\xff.bin'")), QByteArray("cannot open '\xff.bin'"));
#endif
}

struct Folder {
  QTemporaryDir dir;
  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
};

#ifdef _WIN32
TEST(InputFiles, OnlyRegularFilesOpen) {
  Folder folder;
  const QString regular = folder.write("fw.bin", "abc");
  QFile file;
  EXPECT_EQ(openInputFile(file, regular).message(), "");
  QFile directory;
  EXPECT_EQ(openInputFile(directory, folder.dir.path()).message(), "cannot open '" + folder.dir.path() + "': Is a directory");
  // The reason is Windows' own text.
  QFile missing;
  const QString error = openInputFile(missing, folder.dir.filePath("none")).message();
  EXPECT_TRUE(error.startsWith("cannot open '" + folder.dir.filePath("none") + "': ")) << error.toStdString();
  EXPECT_GT(error.size(), QString("cannot open '" + folder.dir.filePath("none") + "': ").size());
}
#else
TEST(InputFiles, OnlyRegularFilesOpenAndNothingWaits) {
  Folder folder;
  const QString fifo = folder.dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString regular = folder.write("fw.bin", "abc");
  struct Case {
    QString path;
    QString error;  // empty: opens
  };
  const std::vector<Case> cases = {
      {regular, {}},
      {fifo, "cannot open '" + fifo + "': not a regular file"},
      {"/dev/zero", "cannot open '/dev/zero': not a regular file"},
      {folder.dir.path(), "cannot open '" + folder.dir.path() + "': Is a directory"},
      {folder.dir.filePath("none"), "cannot open '" + folder.dir.filePath("none") + "': No such file or directory"},
  };
  for (const Case& c : cases) {
    QFile file;
    EXPECT_EQ(openInputFile(file, c.path).message(), c.error);
  }
}

#endif

TEST(InputFiles, ReadsToTheEndWhateverSizeTheFileClaims) {
  std::vector<std::uint8_t> buffer(1 << 16);
#ifndef _WIN32
  QFile file;
  ASSERT_EQ(openInputFile(file, "/proc/self/status").message(), "");
  ASSERT_EQ(file.size(), 0) << "a /proc file claims no size";
  const InputRead read = readInput(file, "/proc/self/status", buffer.data(), static_cast<qint64>(buffer.size())).value();
  EXPECT_GT(read.bytes, 0);
  EXPECT_FALSE(read.more);
#endif

  // More than the buffer takes: the size says so, the buffer holds the start.
  Folder folder;
  const QString path = folder.write("big.bin", QByteArray(100, 'x'));
  QFile big;
  ASSERT_EQ(openInputFile(big, path).message(), "");
  const InputRead part = readInput(big, path, buffer.data(), 64).value();
  EXPECT_EQ(part.bytes, 64);
  EXPECT_TRUE(part.more);
  EXPECT_EQ(part.size, 100);
}

TEST(InputFiles, SameFileSeesThroughLinks) {
  Folder folder;
  const QString a = folder.write("a.bin", "a");
  const QString b = folder.write("b.bin", "b");
#ifdef _WIN32
  // Windows compares names without case.
  EXPECT_TRUE(sameFile(a, folder.dir.filePath("A.BIN")));
#else
  const QString link = folder.dir.filePath("link.bin");
  ASSERT_TRUE(QFile::link(a, link));
  EXPECT_TRUE(sameFile(a, link));
#endif
  EXPECT_TRUE(sameFile(a, folder.dir.path() + "/./a.bin"));
  EXPECT_FALSE(sameFile(a, b));
  EXPECT_FALSE(sameFile(a, folder.dir.filePath("missing")));
}

}  // namespace
}  // namespace orva
