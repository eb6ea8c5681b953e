// A cancelled flash at each of its steps, against the simulated horn: the
// horn ends the transfer it was promised, gets no "Jump Loader", keeps its
// firmware and answers right after; and a horn left in the middle of a
// transfer is brought back with zero reports.
#include "commands/device_info.h"
#include "commands/recover.h"
#include "link/roster.h"
#include "tests/sim_bus.h"
#include "transfer/firmware_image.h"
#include "transfer/verified_update.h"

#include <gtest/gtest.h>

#include <functional>

namespace orva {
namespace {

using testing::SimBus;

std::vector<std::uint8_t> validImage() {
  std::vector<std::uint8_t> firmware(5000);
  for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return buildFirmwareImage(std::vector<std::uint8_t>(300, 0x4C), firmware);
}

// Asks for the cancel when the transfer reaches an offset, or when the wait
// for the horn's return begins.
struct CancelAt : UpdateObserver {
  CancelAt(Cancel& c, int o, bool w) : cancel(c), offset(o), onWait(w) {}
  void started(int) override {}
  void progress(int at) override {
    if (offset >= 0 && at >= offset && !cancel.requested()) cancel.request();
  }
  void cancelling(int remaining) override { fillers = remaining; }
  void waiting() override {
    if (onWait) cancel.request();
  }
  Cancel& cancel;
  int offset;
  bool onWait;
  int fillers = -1;
};

struct CancelCase {
  const char* name;
  int offset;        // cancel once the transfer reaches it; -1: not in the transfer
  bool before;       // cancelled before the update starts
  bool onWait;       // cancelled when the wait for the return begins
  int fillers;       // zero reports that end the transfer (-1: none)
  const char* error;  // the start of it
  const char* firmwareAfter;
};

class CancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelTest, TheHornKeepsItsFirmwareAndAnswersAfter) {
  const CancelCase& c = GetParam();
  SimBus bus("fwafter=02.00,restart=0");
  ASSERT_TRUE(bus.session.scan());
  Roster roster(bus.controller);
  const HornIdentity who = identify(bus.session.devices(), bus.session.selected());
  const std::vector<std::uint8_t> image = validImage();  // 8208 + 5000 bytes: 207 reports of 64
  Cancel cancel;
  if (c.before) cancel.request();
  CancelAt observer(cancel, c.offset, c.onWait);
  const VerifiedUpdate u = updateAndVerify(bus.session, roster, who, image, {true, 5}, &observer, &cancel);
  EXPECT_EQ(u.result, VerifiedUpdate::Result::Cancelled) << u.status.message().toStdString();
  ASSERT_FALSE(u.status);
  EXPECT_EQ(u.status.error().fault(), Fault::Cancelled);
  EXPECT_TRUE(u.status.message().startsWith(c.error)) << u.status.message().toStdString();
  EXPECT_EQ(observer.fillers, c.fillers);

  const sim::Horn& horn = *bus.controller.horns()[0];
  EXPECT_EQ(horn.transfer.blocksLeft, 0u) << "the horn expects no more reports";
  if (c.offset >= 0 || c.before) {
    EXPECT_EQ(horn.state.loaderJumps, 0) << "no \"Jump Loader\"";
    EXPECT_EQ(horn.state.restarts, 0);
  }
  // It takes commands again at once: it answers with its firmware.
  bus.session.release();
  ASSERT_TRUE(bus.session.scan());
  const InformationReply after = GetDeviceInfomation(bus.session);
  ASSERT_EQ(after.outcome, InformationReply::Outcome::Horn);
  EXPECT_EQ(firmwareVersion(after.firmwareMajor, after.firmwareMinor), c.firmwareAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CancelTest,
    ::testing::Values(
        CancelCase{"BeforeTheHeader", -1, true, false, -1, "cancelled before the transfer began; nothing was sent",
                   "01.00"},
        // After report k the other 206 - k go out zero-filled (progress is
        // told at every other report here).
        CancelCase{"MidData", 64 * 50, false, false, 206 - 50, "cancelled: the rest of the transfer went out as zero",
                   "01.00"},
        CancelCase{"LastBlocks", 64 * 204, false, false, 2, "cancelled: the rest of the transfer went out as zero",
                   "01.00"},
        // At the last report: the image is through, and the 300 ms before
        // "Jump Loader" end without it.
        CancelCase{"ThePauseBeforeTheJump", 64 * 206, false, false, -1, "cancelled before \"Jump Loader\"", "01.00"},
        // The image and the jump were sent: the horn runs its new firmware,
        // unconfirmed.
        CancelCase{"TheWaitForTheReturn", -1, false, true, -1, "cancelled while waiting for the horn's return",
                   "02.00"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Cancel, ASecondRequestStopsAtOnceAndSaysWhatTheHornExpects) {
  SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  Cancel cancel;
  struct Twice : TransferObserver {
    explicit Twice(Cancel& c) : cancel(c) {}
    void started(int) override {}
    void progress(int at) override {
      if (at >= 64 * 10) cancel.request();
    }
    Cancel& cancel;
  } observer(cancel);
  const Status sent = HID_send_file(bus.session, validImage(), &observer, &cancel);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().fault(), Fault::Cancelled);
  // Report 10 asked for the safe stop, report 12 (zero) for the immediate
  // one: the horn still expects the rest, and the error says how many.
  const std::uint32_t left = bus.controller.horns()[0]->transfer.blocksLeft;
  EXPECT_EQ(left, 207u - 13u);
  EXPECT_EQ(sent.message(), reportsStillExpected(static_cast<int>(left)));
  EXPECT_EQ(bus.controller.horns()[0]->state.loaderJumps, 0);
}

TEST(Recover, ZeroReportsBringBackAHornLeftMidTransfer) {
  struct Case {
    const char* options;
    int limit;  // the most zero reports to send; 0 for the largest transfer's at the session's report size
    bool ok;
    int zeroReports;  // sent before the answer, or before giving up
  };
  // Each silent request costs the read's second: the horn that never
  // answers is given up on after two batches here (the command line's
  // cases give up after the largest transfer).
  const std::vector<Case> cases = {
      {"", 0, true, 0},                          // not waiting for anything: answers at once
      {"pending=700", 0, true, 1024},            // the request and 699 of the zeros end it
      {"pending=100000", 1024, false, 1024},     // more than the limit
      {"pending=100000", 2 * kRecoverBatch - 7, false, 2 * kRecoverBatch - 7},  // the last batch cut to the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    SimBus bus(c.options);
    ASSERT_TRUE(bus.session.scan());
    const sim::Horn& horn = *bus.controller.horns()[0];
    EXPECT_EQ(largestTransferReports(bus.session), 32897) << "2 MiB and the loader's area in 64-byte payloads";
    const Result<Recovery> r = recoverHorn(bus.session, c.limit ? c.limit : largestTransferReports(bus.session));
    EXPECT_EQ(r.ok(), c.ok) << r.message().toStdString();
    if (c.ok) {
      EXPECT_EQ(r->zeroReports, c.zeroReports);
      EXPECT_EQ(r->reply.outcome, InformationReply::Outcome::Horn);
      EXPECT_EQ(horn.transfer.blocksLeft, 0u);
      EXPECT_EQ(horn.state.loaderJumps, 0) << "no restart command";
    } else {
      EXPECT_TRUE(r.message().startsWith(QStringLiteral("the horn did not answer after %1 zero reports").arg(c.zeroReports)))
          << r.message().toStdString();
      // Two batches, three information requests: all taken as data.
      EXPECT_EQ(horn.transfer.blocksLeft, 100000u - 3 - c.zeroReports);
    }
  }
}

}  // namespace
}  // namespace orva
