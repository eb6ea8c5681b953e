// The wire trace: one line per report, written as it happens.
#include "tests/sim_bus.h"
#include "link/trace.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orva {
namespace {

TEST(Trace, LineFormats) {
  const std::uint8_t bytes[] = {0x00, 0x02, 0xAB, 0x0F};
  EXPECT_EQ(Trace::formatTransfer('W', bytes, 4), "W 4: 00 02 AB 0F\n");
  EXPECT_EQ(Trace::formatTransfer('R', bytes, 0), "R 0:\n");
  EXPECT_EQ(Trace::formatFailed('R', 65, "device disconnected"), "R 65 failed: device disconnected\n");
}

// A line read back is the line written, with or without its time; what is
// not a line says what is wrong with it.
TEST(Trace, LinesReadBack) {
  const std::uint8_t bytes[] = {0x00, 0x02, 0xAB, 0x0F};
  const QByteArray lines[] = {Trace::formatTransfer('W', bytes, 4), Trace::formatTransfer('R', bytes, 0),
                              Trace::formatFailed('R', 65, "no input report within 1000 ms")};
  for (const QByteArray& line : lines) {
    for (const auto time : {std::optional<std::chrono::microseconds>(), std::optional(std::chrono::microseconds(61000123))}) {
      QByteArray text = line;
      if (time) text.insert(text.size() - 1, Trace::formatTime(*time));
      const Result<TraceLine> parsed = Trace::parseLine(text);
      ASSERT_TRUE(parsed) << parsed.message().toStdString();
      EXPECT_EQ(parsed->text() + '\n', line);
      EXPECT_EQ(parsed->time, time);
    }
  }
  EXPECT_EQ(Trace::formatTime(std::chrono::microseconds(61000123)), " @61.000123");
  const std::pair<const char*, const char*> bad[] = {
      {"X 2: 00 02", "W or R first"},
      {"W two: 00 02", "its length"},
      {"W 2 00 02", "a colon after the length"},
      {"W 3: 00 02", "its length and its bytes differ"},
      {"W 2: 00 0G", "a byte that is not two hex digits"},
  };
  for (const auto& [line, why] : bad)
    EXPECT_EQ(Trace::parseLine(line).message().toStdString(),
              "not a trace line (" + std::string(why) + "): '" + line + "'");
}

// Timed, every line ends with its time since the first; the lines kept in
// memory for a support bundle always do.
TEST(Trace, TimedLinesEndWithTheirTime) {
  QTemporaryDir dir;
  const QString path = dir.filePath("timed.trace");
  Trace trace;
  ASSERT_TRUE(trace.open(path));
  trace.setTimed(true);
  trace.keepInMemory();
  const std::uint8_t bytes[] = {0x00, 0x02};
  trace.transfer('W', bytes, 2);
  trace.failed('R', 65, "device disconnected");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "W 2: 00 02 @0.000000");
  EXPECT_TRUE(lines[1].startsWith("R 65 failed: device disconnected @0.")) << lines[1].toStdString();
  EXPECT_EQ(trace.kept(), lines.join('\n'));
}

TEST(Trace, RecordsEveryReportOfAnExchangeAsItHappens) {
  QTemporaryDir dir;
  const QString path = dir.filePath("wire.trace");
  Trace trace;
  ASSERT_TRUE(trace.open(path));
  testing::SimBus bus("noreply");
  bus.session.setTrace(&trace);
  ASSERT_TRUE(bus.session.scan());
    (void)bus.session.sendCommand(protocol::Command::Information);
  (void)bus.session.readReport();

  // Read while the trace is still open: nothing waits in a buffer.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  ASSERT_EQ(lines.size(), 3);  // two lines and the empty rest after the last newline
  EXPECT_TRUE(lines[0].startsWith("W 65: 00 02 22 00")) << lines[0].toStdString();
  EXPECT_EQ(lines[0].size(), 5 + 65 * 3);
  EXPECT_EQ(lines[1], "R 65 failed: no input report within 1000 ms");
}

TEST(Trace, UnwritableFileIsNamedInTheError) {
  Trace trace;
  const QString error = trace.open("/nonexistent-dir/wire.trace").message();
  EXPECT_TRUE(error.contains("/nonexistent-dir/wire.trace")) << error.toStdString();
  EXPECT_FALSE(trace.isOpen());
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

#ifndef _WIN32
// A tool killed in the middle of a transfer leaves every line it traced:
// nothing waits in a buffer of the process.
TEST(Trace, EveryLineIsOnDiskBeforeTheNextReport) {
  QTemporaryDir dir;
  const QString path = dir.filePath("killed.trace");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Trace trace;
    if (!trace.open(path)) ::_exit(2);
    const std::uint8_t report[4] = {0x00, 0x02, 0x22, 0x0F};
    trace.transfer('W', report, 4);
    trace.failed('R', 65, QStringLiteral("no input report within 1000 ms"));
    trace.transfer('W', report, 2);
    ::raise(SIGKILL);  // no destructor, no flush
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << status;
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("W 4: 00 02 22 0F\nR 65 failed: no input report within 1000 ms\nW 2: 00 02\n"));
}
#endif

#ifndef _WIN32
TEST(Trace, TheFirstWriteErrorIsToldOnce) {
  Trace trace;
  ASSERT_TRUE(trace.open("/dev/full"));
  QStringList told;
  trace.setErrorSink([&](const QString& e) { told << e; });
  const std::uint8_t report[3] = {0, 2, 0x22};
  trace.transfer('W', report, 3);
  trace.failed('R', 65, "no input report within 1000 ms");
  EXPECT_EQ(told, QStringList{"cannot write trace file '/dev/full': No space left on device"});
}
#endif

}  // namespace
}  // namespace orva
