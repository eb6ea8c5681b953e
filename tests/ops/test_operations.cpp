// The operations on a horn as both front ends get them: what each comes to,
// the sentence that explains it, and the record's entry, against the
// simulated horn.
#include "ops/operations.h"
#include "tests/sim_bus.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <functional>
#include <string>

namespace orva {
namespace {

using testing::SimBus;
using Answer = InformationReply::Outcome;

ops::SetRequest everything(int address, int baud, int parity, int stopBit) {
  ops::SetRequest r;
  r.address = r.baud = r.parity = r.stop = true;
  r.values = Configuration{address, baud, parity, stopBit};
  return r;
}

struct OpCase {
  const char* name;
  const char* horn;  // simulation options
  std::function<ops::Outcome(Session&)> run;
  const char* result;    // the word for tables and the record
  bool ok;
  Fault fault;           // when not ok
  Answer answer;         // how the horn last answered
  const char* sentence;  // the start of the sentence for a person
  const char* before;    // the record's settings before and after
  const char* after;
};

class OperationTest : public ::testing::TestWithParam<OpCase> {};

TEST_P(OperationTest, OutcomeSentenceAndRecord) {
  const OpCase& c = GetParam();
  SimBus bus(QString::fromLatin1(c.horn));
  bus.session.scan();
  const ops::Outcome o = c.run(bus.session);
  EXPECT_EQ(o.result, c.result);
  EXPECT_TRUE(record::knownResults().contains(o.result)) << "history can ask for it";
  EXPECT_EQ(o.ok(), c.ok) << o.error().toStdString();
  if (!c.ok) {
    EXPECT_EQ(o.fault(), c.fault);
  } else {
    EXPECT_FALSE(o.fault()) << "a success has no kind of failure";
  }
  EXPECT_EQ(o.answer, c.answer);
  EXPECT_TRUE(o.sentence.startsWith(QString::fromUtf8(c.sentence))) << o.sentence.toStdString();
  EXPECT_TRUE(o.sentence.isEmpty() || o.sentence.front().isUpper()) << "a sentence starts with a capital";

  const record::Entry e = ops::entryOf(o, ops::Operation::Info, ops::hornOf(bus.session));
  EXPECT_EQ(e.result, c.result);
  EXPECT_EQ(e.error, c.ok ? QString() : o.error());
  EXPECT_EQ(e.settingsBefore, c.before);
  EXPECT_EQ(e.settingsAfter, c.after);
  EXPECT_EQ(e.serial, bus.session.found() ? QStringLiteral("SIM0001") : QString());
}

// The words of a front end that is neither: whatever an operation says
// of what to do next comes from here.
const ops::Ways kWays{QStringLiteral("Mend It"), QStringLiteral("Look Again"), QStringLiteral("the Where"),
                      QStringLiteral("the Speed")};

ops::Outcome askInfo(Session& s) { return ops::info(s, kWays); }

INSTANTIATE_TEST_SUITE_P(
    Operations, OperationTest,
    ::testing::Values(
        OpCase{"Info", "", askInfo, "ok", true, Fault::Device, Answer::Horn,
               "The horn answers with firmware 01.00; Device Address: 1,   Config: 115200,N,8,1.", "address 1, 115200,N,8,1",
               "address 1, 115200,N,8,1"},
        OpCase{"InfoSilent", "noreply", askInfo, "failed", false, Fault::Device, Answer::NoReply,
               "The horn did not answer: no input report within 1000 ms (a horn left in the middle", "", ""},
        OpCase{"InfoOtherType", "type=B2", askInfo, "failed", false, Fault::Device, Answer::UnknownDevice,
               "Unknow Device ?? (F/W Ver: --): the device reports type B2", "", ""},
        OpCase{"InfoNoHorn", "horns=0", askInfo, "failed", false, Fault::NoTarget, Answer::NoTarget, "No horn present",
               "", ""},
        OpCase{"Set", "", [](Session& s) { return ops::set(s, everything(17, 9600, 3, 1), kWays); }, "ok", true,
               Fault::Device, Answer::Horn, "The horn now holds Device Address: 17,   Config: 9600,E,8,2.",
               "address 1, 115200,N,8,1", "address 17, 9600,E,8,2"},
        // The settings frame is the second report; the horn is gone before
        // the read-back.
        OpCase{"SetReadBackLost", "drop=2", [](Session& s) { return ops::set(s, everything(5, 9600, 0, 0), kWays); },
               "failed", false, Fault::Device, Answer::NotSent, "The settings were sent, but the read-back failed",
               "address 1, 115200,N,8,1", ""},
        OpCase{"SetSilent", "noreply", [](Session& s) { return ops::set(s, everything(5, 9600, 0, 0), kWays); }, "failed",
               false, Fault::Device, Answer::NoReply, "The horn did not answer", "", ""},
        OpCase{"Channel", "", [](Session& s) { return ops::channel(s, 1, true); }, "ok", true, Fault::Device,
               Answer::NoTarget, "The command was sent; the horn does not confirm it.", "", ""},
        // The context goes in front; the kind of failure stays what it was.
        OpCase{"LoaderNoHorn", "horns=0", [](Session& s) { return ops::loader(s, false); }, "failed", false,
               Fault::NoTarget, Answer::NoTarget, "The command could not be sent: no horn present", "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The facts of a file read whole, hashed on a thread of their own: the
// SHA-256 of exactly those bytes, told once to done on that thread before
// whole() returns, also for an empty file and one past a block's length.
TEST(FactsInBackground, HashesTheBytesOnceAndTellsDoneFirst) {
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* sha256;
  };
  const std::vector<Case> cases = {
      {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    std::atomic<int> told{0};
    QString toldSha;
    Qt::HANDLE toldOn = nullptr;
    ops::FactsInBackground facts(QStringLiteral("fw.bin"), bytes, [&](const ops::FileFacts& whole) {
      toldSha = whole.sha256;
      toldOn = QThread::currentThreadId();
      ++told;
    });
    const ops::FileFacts& whole = facts.whole();
    EXPECT_EQ(told.load(), 1);
    EXPECT_NE(toldOn, QThread::currentThreadId());
    EXPECT_EQ(toldSha, QLatin1String(c.sha256));
    EXPECT_EQ(whole.sha256, QLatin1String(c.sha256));
    EXPECT_EQ(whole.name, QStringLiteral("fw.bin"));
    EXPECT_EQ(whole.size, c.bytes.size());
  }
}

}  // namespace
}  // namespace orva
