// File names as the platform gives them, input files that must not block,
// and terminal text.
#include "base/console.h"
#include "base/files.h"
#include "base/library_loader.h"

#include <QDir>
#include <QTemporaryDir>

#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

#ifndef _WIN32
// A file the tool makes is written whole, and whatever stands at its name is
// never replaced by anything but a regular file: a device stays a device, a
// FIFO's reader gets the bytes, a link stays a link. Device nodes are made
// in a private folder (as root only); the machine's own are never touched.
TEST(OutputFiles, WrittenWholeAndNeverReplacingWhatIsNoFile) {
  const QByteArray bytes(70000, 'b');  // more than a pipe holds at once
  struct Case {
    const char* name;
    std::function<bool(const QString& path)> make;  // false: cannot be made here
    Readers readers;
    QString error;                                  // empty: written
    mode_t kind;                                    // what stands at the name afterwards
  };
  const auto node = [](dev_t device) {
    return [device](const QString& path) { return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, device) == 0; };
  };
  const std::vector<Case> cases = {
      {"a new file", [](const QString&) { return true; }, Readers::OwnerOnly, {}, S_IFREG},
      {"a regular file",
       [](const QString& path) {
         QFile f(path);
         return f.open(QIODevice::WriteOnly) && f.write("old") == 3;
       },
       Readers::Anyone, {}, S_IFREG},
      {"a link to a regular file",
       [](const QString& path) {
         QFile f(path + ".target");
         return f.open(QIODevice::WriteOnly) && QFile::link(QFileInfo(path + ".target").fileName(), path);
       },
       Readers::OwnerOnly, {}, S_IFLNK},
      {"a link to nothing", [](const QString& path) { return QFile::link("nothing-here", path); }, Readers::Anyone,
       "a symbolic link to nothing", S_IFLNK},
      {"a folder", [](const QString& path) { return QDir().mkdir(path); }, Readers::Anyone, "Is a directory", S_IFDIR},
      {"a FIFO that nothing reads", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
       Readers::Anyone, "a FIFO that nothing reads", S_IFIFO},
      {"the null device", node(makedev(1, 3)), Readers::OwnerOnly, {}, S_IFCHR},
      {"the full device", node(makedev(1, 7)), Readers::OwnerOnly, "No space left on device", S_IFCHR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("out");
    if (!c.make(path)) {
      EXPECT_NE(::geteuid(), 0u) << "only a device node needs root";
      continue;
    }
    const Status written = writeFileWhole(path, bytes, c.readers);
    if (c.error.isEmpty()) EXPECT_TRUE(written) << written.message().toStdString();
    else EXPECT_TRUE(written.message().startsWith(QStringLiteral("cannot ")) &&
                     written.message().endsWith(QStringLiteral(" '%1': %2").arg(path, c.error)))
        << written.message().toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter("orva-usb"),
              QStringList()) << "no file left beside it";
    if (!c.error.isEmpty() || c.kind == S_IFCHR) continue;
    QFile back(path);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), bytes);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    if (c.readers == Readers::OwnerOnly) EXPECT_EQ(st.st_mode & 0777, 0600u);
    else EXPECT_NE(st.st_mode & 0044, 0u) << "readable as the umask allows";
  }
}

// A FIFO with a reader gets the bytes as a stream, and stays the FIFO.
TEST(OutputFiles, AFifosReaderGetsTheBytes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  QByteArray got;
  std::thread reader([&] {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) got = f.readAll();
  });
  // The reader is there before the write: a FIFO without one is refused.
  const QByteArray bytes(70000, 'f');
  Status written = Error(QStringLiteral("not tried"));
  for (int i = 0; i < 500 && !written; ++i) {
    written = writeFileWhole(path, bytes, Readers::OwnerOnly);
    if (!written) QThread::msleep(10);
  }
  reader.join();
  EXPECT_TRUE(written) << written.message().toStdString();
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(QFileInfo(path).exists() && !QFileInfo(path).isFile());
}
#endif

// A library loaded when first used says why it cannot be: not there, or a
// function missing (named); with every function there, nothing.
TEST(LoadedLibraries, SayWhyTheyCannotBeUsed) {
#ifdef _WIN32
  const char* present = "GetTickCount";
  QLibrary system(QStringLiteral("kernel32"));
#else
  const char* present = "cos";
  QLibrary system(QStringLiteral("m"), 6);
#endif
  QLibrary missing(QStringLiteral("orva-no-such-library"), 1);
  struct Case {
    QLibrary* library;
    const char* function;
    const char* problem;  // how it starts; empty: none
  };
  const std::vector<Case> cases = {
      {&missing, present, "the test library cannot be loaded ("},
      {&system, "orva_no_such_function", "the test library '"},
      {&system, present, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    FunctionLoader resolve(*c.library, QStringLiteral("the test library"));
    void (*function)() = nullptr;
    resolve(function, c.function);
    if (c.problem[0]) {
      EXPECT_TRUE(resolve.problem().startsWith(QString::fromLatin1(c.problem))) << resolve.problem().toStdString();
    } else {
      EXPECT_EQ(resolve.problem(), QString()) << resolve.problem().toStdString();
    }
    EXPECT_EQ(resolve.problem().isEmpty(), function != nullptr);
    if (QByteArray(c.problem) == "the test library '") {
      EXPECT_TRUE(resolve.problem().endsWith("lacks a function this tool uses (orva_no_such_function)"));
    }
  }
}

}  // namespace
}  // namespace orva
