// The operations that move many reports, against the simulated horn: the
// firmware update (with its wait for the horn), recover and send, each as an
// outcome, its sentence and its record entry; and the hints a front end
// gives (how it recovers a horn, how it asks it again) in the sentences.
#include "link/protocol.h"
#include "link/roster.h"
#include "ops/operations.h"
#include "tests/sim_bus.h"
#include "transfer/firmware_image.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orva {
namespace {

using testing::SimBus;

std::vector<std::uint8_t> validImage() {
  const std::vector<std::uint8_t> loader(300, 0x4C);
  std::vector<std::uint8_t> firmware(1000);
  for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<std::uint8_t>(i * 7);
  return buildFirmwareImage(loader, firmware);
}

// Larger than any image the horn can take.
std::vector<std::uint8_t> oversizeImage() {
  return std::vector<std::uint8_t>(protocol::kMaxFileSize + protocol::kImagePrefix + 1, 0x11);
}

// Asks for a cancel when the wait for the horn's return begins.
struct CancelWhenWaiting : UpdateObserver {
  explicit CancelWhenWaiting(Cancel& c) : cancel(c) {}
  void started(int) override {}
  void progress(int) override {}
  void waiting() override { cancel.request(); }
  Cancel& cancel;
};

// The checks every operation's outcome passes, whatever it came to: the
// record keeps its result word and its failure as they are, and its sentence
// is one for a person.
void expectWholeOutcome(const ops::Outcome& o, const Session& s, ops::Operation operation) {
  EXPECT_TRUE(record::knownResults().contains(o.result)) << o.result.toStdString();
  EXPECT_FALSE(o.sentence.isEmpty());
  EXPECT_TRUE(o.sentence.front().isUpper()) << o.sentence.toStdString();
  EXPECT_TRUE(o.ok() || !o.asWanted) << "a failure told as success: " << o.sentence.toStdString();
  const record::Entry e = ops::entryOf(o, operation, ops::hornOf(s));
  EXPECT_EQ(e.operation, ops::operationName(operation));
  EXPECT_TRUE(record::knownOperations().contains(e.operation)) << e.operation.toStdString();
  EXPECT_EQ(e.result, o.result);
  EXPECT_EQ(e.error, o.ok() ? QString() : o.error());
}

enum class CancelAt { Never, Start, Waiting };

struct UpdateCase {
  const char* name;
  const char* horn;  // simulation options
  bool oversize;     // the image is larger than any the horn takes
  double waitSeconds;
  CancelAt cancelAt;
  const char* result;
  Fault fault;  // when not ok (Fault::Device for none)
  const char* sentence;  // its start
  const char* firmwareAfter;  // the record's
  int restarts;  // the horn's, in the end
};

class UpdateOp : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateOp, OutcomeSentenceAndRecord) {
  const UpdateCase& c = GetParam();
  SimBus bus(QString::fromLatin1(c.horn));
  ASSERT_TRUE(bus.session.scan());
  Roster roster(bus.controller);
  const HornIdentity who = identify(bus.session.devices(), bus.session.selected());
  Cancel cancel;
  if (c.cancelAt == CancelAt::Start) cancel.request();
  CancelWhenWaiting observer(cancel);
  UpdateSettings settings;
  settings.timeoutSeconds = c.waitSeconds;
  const ops::Ways ways{QStringLiteral("Mend It"), QStringLiteral("Look Again"), QString(), QString()};
  const ops::Outcome o = ops::update(bus.session, roster, who, c.oversize ? oversizeImage() : validImage(), settings,
                                     ways, c.cancelAt == CancelAt::Waiting ? &observer : nullptr, &cancel);

  EXPECT_EQ(o.result, c.result);
  EXPECT_EQ(o.ok(), std::string(c.result) == "updated") << o.error().toStdString();
  if (!o.ok()) {
    EXPECT_EQ(o.fault(), c.fault);
  }
  EXPECT_TRUE(o.sentence.startsWith(QString::fromUtf8(c.sentence))) << o.sentence.toStdString();
  expectWholeOutcome(o, bus.session, ops::Operation::Update);
  EXPECT_EQ(ops::entryOf(o, ops::Operation::Update, ops::hornOf(bus.session)).firmwareAfter, c.firmwareAfter);
  EXPECT_EQ(bus.controller.horns()[0]->state.restarts, c.restarts);
}

INSTANTIATE_TEST_SUITE_P(
    Update, UpdateOp,
    ::testing::Values(
        UpdateCase{"Updated", "restart=0,fwafter=01.07", false, 10, CancelAt::Never, "updated", Fault::Device,
                   "The firmware was updated: 01.00 -> 01.07.", "01.07", 1},
        UpdateCase{"RefusedImage", "", true, 10, CancelAt::Never, "failed", Fault::Refused, "Transfer length ", "",
                   0},
        UpdateCase{"CancelledBeforeTheTransfer", "", false, 10, CancelAt::Start, "cancelled", Fault::Cancelled,
                   "Cancelled", "", 0},
        UpdateCase{"CancelledWhileWaiting", "restart=600000", false, 10, CancelAt::Waiting, "cancelled",
                   Fault::Cancelled, "Cancelled while waiting for the horn's return", "", 1},
        UpdateCase{"HornNotBack", "restart=600000", false, 0.3, CancelAt::Never, "failed", Fault::Device,
                   "The horn did not come back within 0.3 s", "", 1}),
    [](const auto& p) { return std::string(p.param.name); });

struct MoveCase {
  const char* name;
  const char* horn;
  bool cancelFirst;
  std::function<ops::Outcome(Session&, const Cancel*)> run;
  ops::Operation operation;
  const char* result;
  Fault fault;  // when not ok
  const char* sentence;  // its start
};

class RecoverAndSend : public ::testing::TestWithParam<MoveCase> {};

TEST_P(RecoverAndSend, OutcomeSentenceAndRecord) {
  const MoveCase& c = GetParam();
  SimBus bus(QString::fromLatin1(c.horn));
  bus.session.scan();
  Cancel cancel;
  if (c.cancelFirst) cancel.request();
  const ops::Outcome o = c.run(bus.session, &cancel);
  EXPECT_EQ(o.result, c.result);
  const bool ok = std::string(c.result) == "ok" || std::string(c.result) == "sent";
  EXPECT_EQ(o.ok(), ok) << o.error().toStdString();
  if (!ok) {
    EXPECT_EQ(o.fault(), c.fault);
  }
  EXPECT_TRUE(o.sentence.startsWith(QString::fromUtf8(c.sentence))) << o.sentence.toStdString();
  expectWholeOutcome(o, bus.session, c.operation);
}

const ops::Ways kWays{QStringLiteral("Mend It (Ctrl+M)"), QStringLiteral("Look Again (F9)"),
                      QStringLiteral("the Where Field"), QStringLiteral("the Speed Field")};

ops::Outcome recover(Session& s, const Cancel* cancel) { return ops::recover(s, kWays, cancel); }
std::function<ops::Outcome(Session&, const Cancel*)> sendBytes(std::size_t n) {
  return [n](Session& s, const Cancel* cancel) {
    const std::vector<std::uint8_t> data(n, 'R');
    return ops::send(s, data, kWays, nullptr, cancel);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RecoverAndSend,
    ::testing::Values(
        MoveCase{"RecoverLeftMidTransfer", "pending=700", false, recover, ops::Operation::Recover, "ok", Fault::Device,
                 "The horn answers again after "},
        MoveCase{"RecoverAnsweringHorn", "", false, recover, ops::Operation::Recover, "ok", Fault::Device,
                 "The horn answers; it was not waiting for a transfer."},
        MoveCase{"RecoverNoHorn", "horns=0", false, recover, ops::Operation::Recover, "failed", Fault::NoTarget, "No horn present"},
        MoveCase{"RecoverCancelled", "pending=700", true, recover, ops::Operation::Recover, "cancelled", Fault::Cancelled,
                 "Cancelled after 0 zero reports"},
        MoveCase{"Send", "", false, sendBytes(130), ops::Operation::Send, "sent", Fault::Device, "Sent 130 bytes."},
        MoveCase{"SendEmpty", "", false, sendBytes(0), ops::Operation::Send, "sent", Fault::Device, "Sent 0 bytes."},
        MoveCase{"SendNoHorn", "horns=0", false, sendBytes(130), ops::Operation::Send, "failed", Fault::NoTarget, "No horn present"},
        MoveCase{"SendCancelled", "", true, sendBytes(130), ops::Operation::Send, "cancelled", Fault::Cancelled,
                 "Cancelled before the transfer began; nothing was sent"},
        MoveCase{"SendTooLarge", "", false, sendBytes(protocol::kMaxFileSize + protocol::kImagePrefix + 1), ops::Operation::Send, "failed",
                 Fault::Refused, "Transfer length "}),
    [](const auto& p) { return std::string(p.param.name); });

// A send reaches the horn as it is.
TEST(Send, TheHornTakesTheBytesAsTheyAre) {
  SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  const ops::Outcome o = sendBytes(130)(bus.session, nullptr);
  EXPECT_TRUE(o.ok()) << o.error().toStdString();
  EXPECT_EQ(o.bytes, 130);
  EXPECT_EQ(bus.controller.horns()[0]->transfer.image, std::vector<std::uint8_t>(130, 'R'));
}

// What a front end gives (how it recovers a silent horn, how it asks the
// horn again) is what the sentence names; nothing of another front end's
// words (a command, an option) comes with it.
struct HintCase {
  const char* name;
  const char* horn;
  std::function<QString(SimBus&)> sentence;
  const char* hint;  // the value given that the sentence names
};

class FrontEndHints : public ::testing::TestWithParam<HintCase> {};

// An update whose horn does not come back, and its next step.
QString updateNotBack(SimBus& bus, bool cancelWhileWaiting) {
  bus.session.scan();
  Roster roster(bus.controller);
  Cancel cancel;
  CancelWhenWaiting observer(cancel);
  UpdateSettings settings{true, 0.3, QString()};
  const ops::Outcome o = ops::update(bus.session, roster, identify(bus.session.devices(), bus.session.selected()),
                                     validImage(), settings, kWays, cancelWhileWaiting ? &observer : nullptr, &cancel);
  return o.sentence + QLatin1Char(' ') + ops::updateNextStep(o, kWays);
}

// Asks twice for a cancel some reports into the transfer: the second stops
// it at once, the horn left expecting the rest.
struct StopAtOnce : UpdateObserver {
  explicit StopAtOnce(Cancel& c) : cancel(c) {}
  void started(int) override {}
  void progress(int at) override {
    if (at >= 64 * 10) cancel.request();
  }
  Cancel& cancel;
};

QString stoppedAtOnce(SimBus& bus, bool update) {
  bus.session.scan();
  Cancel cancel;
  StopAtOnce observer(cancel);
  if (!update) return ops::send(bus.session, validImage(), kWays, &observer, &cancel).sentence;
  Roster roster(bus.controller);
  const ops::Outcome o = ops::update(bus.session, roster, identify(bus.session.devices(), bus.session.selected()),
                                     validImage(), UpdateSettings{}, kWays, &observer, &cancel);
  return o.sentence + QLatin1Char(' ') + ops::updateNextStep(o, kWays);
}

// A set of one setting: the address, or else the baud rate (the address
// then the horn's).
QString setOne(SimBus& bus, bool address) {
  bus.session.scan();
  ops::SetRequest r;
  if (address) {
    r.address = true;
    r.values.address = 5;
  } else {
    r.baud = true;
    r.values.baudRate = 9600;
  }
  return ops::set(bus.session, r, kWays).sentence;
}

TEST_P(FrontEndHints, TheSentenceNamesTheFrontEndsWay) {
  const HintCase& c = GetParam();
  SimBus bus(QString::fromLatin1(c.horn));
  const QString sentence = c.sentence(bus);
  EXPECT_TRUE(sentence.contains(QString::fromUtf8(c.hint))) << sentence.toStdString();
  EXPECT_FALSE(sentence.contains(QStringLiteral("orva-usb"))) << sentence.toStdString();
  EXPECT_FALSE(sentence.contains(QRegularExpression(QStringLiteral("--[a-z]")))) << sentence.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Operations, FrontEndHints,
    ::testing::Values(
        HintCase{"InfoSilent", "noreply",
                 [](SimBus& b) {
                   b.session.scan();
                   return ops::info(b.session, kWays).sentence;
                 },
                 "Mend It (Ctrl+M)"},
        HintCase{"SetSilent", "noreply", [](SimBus& b) { return setOne(b, true); }, "Mend It (Ctrl+M)"},
        HintCase{"SetAddressNotGiven", "address=0", [](SimBus& b) { return setOne(b, false); },
                 "give the Where Field"},
        HintCase{"SendStoppedAtOnce", "", [](SimBus& b) { return stoppedAtOnce(b, false); },
                 "replug or power-cycle it, or use Mend It (Ctrl+M)"},
        HintCase{"UpdateStoppedAtOnce", "", [](SimBus& b) { return stoppedAtOnce(b, true); },
                 "replug or power-cycle it, or use Mend It (Ctrl+M)"},
        HintCase{"UpdateNotBack", "restart=600000", [](SimBus& b) { return updateNotBack(b, false); },
                 "Look Again (F9)"},
        HintCase{"UpdateCancelledWhileWaiting", "restart=600000", [](SimBus& b) { return updateNotBack(b, true); },
                 "Look Again (F9)"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orva
