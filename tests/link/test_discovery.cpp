// Finding the horn among the HID devices.
#include "tests/sim_bus.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orva {
namespace {

using testing::SimBus;

// The horn's texts below are written out for the default vendor ID.
bool defaultVendor() { return settings::TargetVendorId == 0x0416; }

TEST(Discovery, NoDevicesAtAll) {
  SimBus bus("horns=0");
  EXPECT_FALSE(bus.session.scan());
  EXPECT_EQ(bus.log, QStringList{"Start"});
  EXPECT_TRUE(bus.session.devices().empty());
  // Finding no horn is not a target problem: this stays empty here, and is set when a horn is
  // found but cannot be opened.
  EXPECT_FALSE(bus.session.targetProblem());
}

TEST(Discovery, ListsEveryDeviceAndMarksTheTarget) {
  if (!defaultVendor()) GTEST_SKIP() << "the texts are written for vendor ID 0416";
  SimBus bus("unrelated=2");
  ASSERT_TRUE(bus.session.scan());
  QStringList texts;
  for (const auto& entry : bus.session.devices()) texts << entry.text;
  EXPECT_EQ(texts, (QStringList{"USB Optical Mouse Device VID=046D PID=C077",
                                "ORVA Horn HID Device VID=0416 PID=FF21<== Get Target Device",
                                "Device VID=0001 PID=0003"}));
  // An index into devices(), counted from 0: the mouse is 0 and the horn 1. One device follows the
  // horn, hence the two package size lines in the log below.
  EXPECT_EQ(bus.session.selected(), 1);
  EXPECT_EQ(bus.session.packageSize(), 64);
  // The package size is logged again for every device listed after the target.
  EXPECT_EQ(bus.log, (QStringList{"Start", "Get Target Device ==> ORVA Horn HID Device VID=0416 PID=FF21",
                                  "package size=>64", "package size=>64"}));
}

// Both IDs are four upper-case hex digits padded with zeros, so 0x00EF reads 00EF. Without a name
// the space before "Device" goes too. The bytes c3 bc are one letter in UTF-8, which is why the
// expected text goes through fromUtf8.
TEST(Discovery, EntryTextFormats) {
  const struct {
    HidDeviceInfo device;
    const char* text;
  } cases[] = {
      {{0x0001, 0x0002, "X", 0, 0, {}, {}}, "X Device VID=0001 PID=0002"},
      {{0xABCD, 0x00EF, {}, 0, 0, {}, {}}, "Device VID=ABCD PID=00EF"},
      {{0xFFFF, 0x0000, QString::fromUtf8("Hupe \xc3\xbc"), 0, 0, {}, {}}, "Hupe \xc3\xbc Device VID=FFFF PID=0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Session::entryText(c.device), QString::fromUtf8(c.text));
}

TEST(Discovery, HornWithoutProductName) {
  if (!defaultVendor()) GTEST_SKIP() << "the texts are written for vendor ID 0416";
  SimBus bus("product=");
  ASSERT_TRUE(bus.session.scan());
  EXPECT_EQ(bus.session.devices()[0].text, "Device VID=0416 PID=FF21<== Get Target Device");
}

TEST(Discovery, LastTargetWins) {
  SimBus bus("horns=2,unrelated=1");
  ASSERT_TRUE(bus.session.scan());
  // Of the three entries, 0 to 2, the last is selected. The command then shows which horn that is:
  // horns()[1] takes one frame and horns()[0] none.
  EXPECT_EQ(bus.session.selected(), 2);
    (void)bus.session.sendCommand(protocol::Command::Information);
  EXPECT_TRUE(bus.controller.horns()[0]->accepted.empty());
  EXPECT_EQ(bus.controller.horns()[1]->accepted.size(), 1u);
}

TEST(Discovery, UnopenableTargetGetsNoCommandAndSaysWhy) {
  SimBus bus("openfail");
  // Finding the horn and opening it are separate results: the scan still succeeds, and the failure
  // shows in targetReady() and targetProblem().
  ASSERT_TRUE(bus.session.scan());
  EXPECT_FALSE(bus.session.targetReady());
  const std::optional<TargetProblem> problem = bus.session.targetProblem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->kind, TargetProblem::Kind::NotAccessible);
  EXPECT_TRUE(problem->reason.contains("Permission denied")) << problem->reason.toStdString();
  EXPECT_FALSE(bus.session.sendCommand(protocol::Command::Information));
  EXPECT_TRUE(bus.controller.horns()[0]->accepted.empty());
  EXPECT_FALSE(bus.log.join('\n').contains("package size")) << "no device object, no capabilities";
}

// A program holds only the horn it uses: with several present, the others
// stay closed and free for another program.
TEST(Discovery, OnlyTheHornInUseIsOpen) {
  SimBus bus("horns=3,unrelated=1");
  ASSERT_TRUE(bus.session.scan());
  // Reads present() afresh on each call and skips devices that are not horns, so the vector has
  // one entry per horn, in order.
  const auto open = [&] {
    std::vector<bool> states;
    for (const auto& d : bus.controller.present())
      if (d->horn()) states.push_back(d->isOpen());
    return states;
  };
  EXPECT_EQ(open(), (std::vector<bool>{false, false, true}));
  // A horn can be flagged as a target without being the selected one; the test for first < 0 keeps
  // the earliest of them.
  int first = -1;
  for (int i = 0; i < static_cast<int>(bus.session.devices().size()); ++i)
    if (bus.session.devices()[static_cast<std::size_t>(i)].target && first < 0) first = i;
  // Moving the selection must also close the horn that was in use: the open one goes from the
  // third to the first.
  ASSERT_TRUE(bus.session.selectTarget(first));
  EXPECT_EQ(open(), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(bus.session.targetReady());
}

TEST(Discovery, UnpluggingTheTargetNotifiesOnceAndTheNextScanMissesIt) {
  SimBus bus("unrelated=1");
  // The spy has to exist before settle() to catch the start-up notification; the counts below are
  // running totals.
  QSignalSpy changes(&bus.controller, &HidController::deviceChange);
  bus.settle();  // the start-up notification
  EXPECT_EQ(changes.count(), 1);
  ASSERT_TRUE(bus.session.scan());

  // Both changes are made before settle(), so they merge into one notification: the count goes
  // from 1 to 2, not 3.
  bus.controller.unplugHorn(0);
  bus.controller.plug({0x1111, 0x2222, "Pen", 9, 0, {}, {}});  // same burst
  bus.settle();
  EXPECT_EQ(changes.count(), 2);

  EXPECT_FALSE(bus.session.scan());
  // The selection and the package size keep the values of the last scan that found it.
  EXPECT_EQ(bus.session.selected(), 1);
  EXPECT_EQ(bus.session.packageSize(), 64);
  // The selection kept from the earlier scan does not let a command through once the horn is gone.
  EXPECT_FALSE(bus.session.sendCommand(protocol::Command::Information));

  bus.controller.plugHorn(0);
  bus.settle();
  EXPECT_EQ(changes.count(), 3);
  EXPECT_TRUE(bus.session.scan());
}

TEST(Discovery, DeviceHeldAcrossARescanStaysValidButDead) {
  // A handler that kept the device while a scan ran (say, in a dialog) holds
  // a live object whose transfers fail, never a freed one.
  SimBus bus;
  ASSERT_TRUE(bus.session.scan());
  // The copied shared_ptr keeps the object alive whatever the next scan does with its own list.
  std::shared_ptr<HidDevice> held = bus.session.devices()[0].device;
  bus.controller.unplugHorn(0);
  EXPECT_FALSE(bus.session.scan());
  std::uint8_t report[65] = {};
  const HidTransfer result = held->write(report, 65);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "device disconnected");
}

TEST(Discovery, HornDroppingOffTheBusFailsTheNextWrite) {
  SimBus bus("drop=1");
  // With drop=1 one report gets through and the next one fails, so the first command is needed to
  // use up that allowance.
  ASSERT_TRUE(bus.session.scan());
  EXPECT_TRUE(bus.session.sendCommand(protocol::Command::CallLoader));
  const Status second = bus.session.sendCommand(protocol::Command::CallLoader);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().fault(), Fault::Device);
  EXPECT_EQ(bus.log.last(), "Written =>0");
}

}  // namespace
}  // namespace orva
