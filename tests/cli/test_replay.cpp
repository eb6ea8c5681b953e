// A trace played back as the horn: the tool does again what it did, byte
// for byte, and the first report that departs from the trace ends the replay
// with a line that shows where.
#include "link/trace.h"
#include "tests/cli/buffer_io.h"
#include "tests/trace_text.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orva {
namespace {

using testing::CliRun;
using testing::untimed;

// The service key the updates need, where this build knows it.
#ifdef ORVA_TEST_SERVICE_KEY
const QString kKey = QStringLiteral(ORVA_TEST_SERVICE_KEY);
#else
const QString kKey;
#endif

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    write(path("fw.bin"), QByteArray(3000, 'F'));
    write(path("RunRAM_UpdateFW.bin"), QByteArray(700, 'L'));
    write(path("raw.bin"), QByteArray(300, 'R'));
  }
  QString path(const QString& name) const { return dir_.filePath(name); }
  // "DIR/" stands for the test's folder.
  QString expand(const QString& text) const { return QString(text).replace("DIR/", dir_.path() + '/'); }
  // orva-usb --simulate=SIM [--trace TRACE --trace-times] ARGS, without a record.
  CliRun run(const QString& sim, const QStringList& args, const QString& trace = {}) const {
    QStringList all{"--simulate=" + expand(sim), "--record", "off"};
    if (!trace.isEmpty()) all << "--trace" << trace << "--trace-times";
    for (const QString& a : args) all << expand(a);
    return testing::runCli(all, kKey);
  }

 private:
  QTemporaryDir dir_;
};

// Each run on the simulated horn, replayed from its trace: the same output,
// exit status and trace. Among them the field's faults: a silent horn, a
// short reply, a horn that drops off the bus, an old firmware's reply.
TEST_F(Replay, ATraceMadeFromAReplayEqualsItsSource) {
  struct Case {
    const char* sim;
    QStringList args;
  };
  const Case cases[] = {
      {"", {"info"}},
      {"", {"--json", "info"}},
      {"noreply", {"info"}},
      {"replylen=12", {"info"}},
      {"fw=00.09,type=B2", {"info"}},
      {"", {"set", "--address", "17", "--baud", "9600", "--parity", "even"}},
      {"drop=3", {"send", "DIR/raw.bin"}},
      {"inlen=129,outlen=129", {"send", "DIR/raw.bin"}},
      {"", {"channel", "1", "on"}},
      {"fwafter=01.07", {"update", "DIR/fw.bin", "--loader", "DIR/RunRAM_UpdateFW.bin"}},
      {"pending=40", {"recover"}},
  };
  for (const Case& c : cases) {
    if (kKey.isEmpty() && c.args.contains("update")) continue;
    SCOPED_TRACE(std::string(c.sim) + " " + c.args.join(' ').toStdString());
    const QString source = path("source.trace"), again = path("again.trace");
    const CliRun recorded = run(c.sim, c.args, source);
    const CliRun replayed = run("replay=" + source, c.args, again);
    EXPECT_EQ(replayed.status, recorded.status) << replayed.err.toStdString();
    EXPECT_EQ(replayed.out.toStdString(), recorded.out.toStdString());
    EXPECT_EQ(replayed.err.toStdString(), recorded.err.toStdString());
    const QByteArray trace = untimed(readAll(source));
    EXPECT_GE(trace.count('\n'), 1);
    EXPECT_EQ(untimed(readAll(again)).toStdString(), trace.toStdString());
  }
}

// The first report that departs from the trace ends the replay: one line
// that names the trace's line, what it holds and what the tool did.
TEST_F(Replay, TheFirstDepartureEndsItWithOneLine) {
  ASSERT_EQ(run("", {"info"}, path("info.trace")).status, 0);
  write(path("reply-first.trace"), "R 3: 00 01 02\n");
  struct Case {
    const char* name;
    const char* trace;
    QStringList args;
    const char* says;
  };
  const Case cases[] = {
      {"another frame", "info.trace", {"set", "--address", "5"},
       "the settings could not be sent: the replay of 'DIR/info.trace' ends: its last line is 2, and the tool then "
       "wrote \"W 65: 00 36 22 00 00 00 00 00 05 00 01 C2"},
      {"a write where the trace reads", "reply-first.trace", {"info"},
       "the replay of 'DIR/reply-first.trace' ends: line 1 holds \"R 3: 00 01 02\", and the tool wrote \"W 65: 00 02 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run(QStringLiteral("replay=DIR/") + c.trace, c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(expand(c.says))) << r.err.toStdString();
  }
  // The bytes that differ are in the line, both as the trace holds them and
  // as the tool sent them.
  QByteArray changed = readAll(path("info.trace"));
  changed.replace("W 65: 00 02 22", "W 65: 00 02 23");
  write(path("changed.trace"), changed);
  const CliRun r = run("replay=" + path("changed.trace"), {"info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.contains("line 1 holds \"W 65: 00 02 23 ")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("and the tool wrote \"W 65: 00 02 22 ")) << r.err.toStdString();
}

// A trace that cannot be replayed is said before any horn is asked, and a
// trace the run writes is never the one it replays.
TEST_F(Replay, BadTracesAreRefusedWithTheirLine) {
  write(path("plain.trace"), "W 2: 00 02\nR 2: 00 4F\n");
  write(path("odd.trace"), "W 2: 00 02\n\nR 3: 00 4F\n");
  write(path("empty.trace"), "\n");
  write(path("back.trace"), "W 2: 00 02 @0.000100\nR 2: 00 4F @0.000050\n");
  write(path("nan.trace"), "W 2: 00 02 @nan\n");
  write(path("negative.trace"), "W 2: 00 02 @-5.000000\n");
  write(path("huge-time.trace"), "W 2: 00 02 @1e300\n");
  write(path("blank.trace"), "W 2: 00 02 \n");
  write(path("long.trace"), "W 2: 00 02\n" + QByteArray(3 << 20, 'x'));
  struct Case {
    QString sim;
    QStringList args;
    int status;
    QString says;
  };
  const Case cases[] = {
      {"replay=DIR/odd.trace", {"info"}, 2,
       "orva-usb: replay: 'DIR/odd.trace' line 3: not a trace line (its length and its bytes differ): 'R 3: 00 4F'\n"},
      {"replay=DIR/empty.trace", {"info"}, 2, "orva-usb: replay: 'DIR/empty.trace' holds no reports\n"},
      {"replay=DIR/back.trace", {"info"}, 2,
       "orva-usb: replay: 'DIR/back.trace' line 2: its time goes back, to before line 1's\n"},
      {"replay=DIR/nan.trace", {"info"}, 2,
       "orva-usb: replay: 'DIR/nan.trace' line 1: not a trace line (a time that is not seconds with six decimals)"},
      {"replay=DIR/negative.trace", {"info"}, 2,
       "orva-usb: replay: 'DIR/negative.trace' line 1: not a trace line (a time that is not seconds with six decimals)"},
      {"replay=DIR/huge-time.trace", {"info"}, 2,
       "orva-usb: replay: 'DIR/huge-time.trace' line 1: not a trace line (a time that is not seconds with six decimals)"},
      {"replay=DIR/blank.trace", {"info"}, 2,
       "orva-usb: replay: 'DIR/blank.trace' line 1: not a trace line (blanks at its end)"},
      {"replay=DIR/long.trace", {"info"}, 2,
       "orva-usb: replay: 'DIR/long.trace' line 2 is longer than any trace line ("},
      {"replay=DIR/none.trace", {"info"}, 2,
       "orva-usb: replay: cannot open 'DIR/none.trace': "},  // then the platform's reason
      {"replay=DIR/plain.trace,pace=trace", {"info"}, 2,
       "orva-usb: replay: 'DIR/plain.trace' line 1 has no time; pace=trace needs a trace written with --trace-times\n"},
      {"replay=DIR/plain.trace,horns=2", {"info"}, 2,
       "orva-usb: bad value 'DIR/plain.trace' for simulation option 'replay': a trace plays one horn, not with horns\n"},
      {"pace=trace", {"info"}, 2, "orva-usb: bad value 'trace' for simulation option 'pace': it needs replay=TRACE\n"},
      {"replay=DIR/plain.trace", {"--trace", "DIR/plain.trace", "info"}, 2,
       "orva-usb: --trace names 'DIR/plain.trace', which this command reads; give the trace another file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim.toStdString());
    const CliRun r = run(c.sim, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.startsWith(expand(c.says))) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  }
  EXPECT_EQ(readAll(path("plain.trace")), "W 2: 00 02\nR 2: 00 4F\n") << "the replayed trace is left as it was";
}

// A trace of more than the tool did is replayed as far as the tool goes,
// and what it left is said.
TEST_F(Replay, SaysWhatTheToolLeftOfTheTrace) {
  ASSERT_EQ(run("", {"set", "--address", "17"}, path("set.trace")).status, 0);
  const CliRun r = run("replay=DIR/set.trace", {"info"});
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(expand("orva-usb: warning: the replay of 'DIR/set.trace' left ")) &&
              r.err.contains("reports of the trace unused, from line 3 on\n"))
      << r.err.toStdString();
  // The whole trace used: nothing said.
  EXPECT_FALSE(run("replay=DIR/set.trace", {"set", "--address", "17"}).err.contains("unused"));
}

// pace=trace: a reply that came late in the trace comes as late again; as
// fast as it can without it.
TEST_F(Replay, KeepsTheTracesPaceWhenAsked) {
  ASSERT_EQ(run("", {"info"}, path("info.trace")).status, 0);
  QByteArray slow = readAll(path("info.trace"));
  const qsizetype reply = slow.indexOf("\nR ");
  const qsizetype time = slow.indexOf(" @", reply);
  slow.replace(time, slow.indexOf('\n', time) - time, " @0.600000");
  write(path("slow.trace"), slow);

  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(run("replay=" + path("slow.trace") + ",pace=trace", {"info"}).status, 0);
  EXPECT_GE(clock.elapsed(), 590);
  clock.restart();
  EXPECT_EQ(run("replay=" + path("slow.trace"), {"info"}).status, 0);
  EXPECT_LT(clock.elapsed(), 590);
}

// The kernel's answers, recorded in the VM from the horn on USB and the horn
// on uhid (tests/vm/traces.sh takes them in): the tool does with them what it
// did there, report for report, without the VM.
TEST_F(Replay, TheKernelsAnswersRecordedInTheVm) {
  // The files the VM's commands read under /work, with the same bytes.
  QByteArray small, loader;
  for (int i = 0; i < 400; ++i) small += QByteArray::number(i * 7919).rightJustified(8, '0');
  for (int i = 0; i < 700; ++i) loader += "LOADER" + QByteArray::number(i).rightJustified(4, '0');
  write(path("small.bin"), small);
  write(path("RunRAM_UpdateFW.bin"), loader);
  QFile index(":/traces/cases.txt");
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  int replayed = 0;
  for (const QByteArray& line : index.readAll().split('\n')) {
    const QStringList words = QString::fromUtf8(line).split(' ', Qt::SkipEmptyParts);
    if (words.size() < 3) continue;
    const QString name = words[0];
    const QStringList args = words.mid(2).replaceInStrings(QRegularExpression("^/work/"), "DIR/");
    if (kKey.isEmpty() && args.contains("update")) continue;
    SCOPED_TRACE(line.toStdString());
    QFile source(":/traces/" + name + ".trace");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray trace = source.readAll();
    write(path(name + ".trace"), trace);
    const CliRun r = run("replay=DIR/" + name + ".trace", args, path("again.trace"));
    EXPECT_EQ(r.status, words[1].toInt()) << r.err.toStdString();
    EXPECT_EQ(untimed(readAll(path("again.trace"))).toStdString(), untimed(trace).toStdString());
    ++replayed;
  }
  EXPECT_GE(replayed, 4);
}

}  // namespace
}  // namespace orva
