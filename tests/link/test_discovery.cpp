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
  EXPECT_FALSE(bus.session.GetHidCtlDevice());
  EXPECT_EQ(bus.log, QStringList{"Start"});
  EXPECT_TRUE(bus.session.DeviceList.empty());
  EXPECT_FALSE(bus.session.targetProblem());
}

TEST(Discovery, ListsEveryDeviceAndMarksTheTarget) {
  if (!defaultVendor()) GTEST_SKIP() << "the texts are written for vendor ID 0416";
  SimBus bus("unrelated=2");
  ASSERT_TRUE(bus.session.GetHidCtlDevice());
  QStringList texts;
  for (const auto& entry : bus.session.DeviceList) texts << entry.text;
  EXPECT_EQ(texts, (QStringList{"USB Optical Mouse Device VID=046D PID=C077",
                                "ORVA Horn HID Device VID=0416 PID=FF21<== Get Target Device",
                                "Device VID=0001 PID=0003"}));
  EXPECT_EQ(bus.session.SelDevice, 1);
  EXPECT_EQ(bus.session.PackageSize, 64);
  // The package size is logged again for every device listed after the target.
  EXPECT_EQ(bus.log, (QStringList{"Start", "Get Target Device ==> ORVA Horn HID Device VID=0416 PID=FF21",
                                  "package size=>64", "package size=>64"}));
}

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
  ASSERT_TRUE(bus.session.GetHidCtlDevice());
  EXPECT_EQ(bus.session.DeviceList[0].text, "Device VID=0416 PID=FF21<== Get Target Device");
}

TEST(Discovery, LastTargetWins) {
  SimBus bus("horns=2,unrelated=1");
  ASSERT_TRUE(bus.session.GetHidCtlDevice());
  EXPECT_EQ(bus.session.SelDevice, 2);
  bus.session.ClearBuffer(bus.session.PackageSize);
  bus.session.SendBuf[1] = 0x02;
  (void)bus.session.SendCMD();
  EXPECT_TRUE(bus.controller.horns()[0]->accepted.empty());
  EXPECT_EQ(bus.controller.horns()[1]->accepted.size(), 1u);
}

TEST(Discovery, UnopenableTargetGetsNoCommandAndSaysWhy) {
  SimBus bus("openfail");
  ASSERT_TRUE(bus.session.GetHidCtlDevice());
  EXPECT_FALSE(bus.session.targetReady());
  const std::optional<TargetProblem> problem = bus.session.targetProblem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->brief, "Device not accessible !! ");
  EXPECT_TRUE(problem->detail.contains("Permission denied")) << problem->detail.toStdString();
  EXPECT_FALSE(bus.session.SendCMD());
  EXPECT_TRUE(bus.controller.horns()[0]->accepted.empty());
  EXPECT_FALSE(bus.log.join('\n').contains("package size")) << "no device object, no capabilities";
}

// A program holds only the horn it uses: with several present, the others
// stay closed and free for another program.
TEST(Discovery, OnlyTheHornInUseIsOpen) {
  SimBus bus("horns=3,unrelated=1");
  ASSERT_TRUE(bus.session.GetHidCtlDevice());
  const auto open = [&] {
    std::vector<bool> states;
    for (const auto& d : bus.controller.present())
      if (d->horn()) states.push_back(d->isOpen());
    return states;
  };
  EXPECT_EQ(open(), (std::vector<bool>{false, false, true}));
  int first = -1;
  for (int i = 0; i < static_cast<int>(bus.session.DeviceList.size()); ++i)
    if (bus.session.DeviceList[static_cast<std::size_t>(i)].target && first < 0) first = i;
  ASSERT_TRUE(bus.session.selectTarget(first));
  EXPECT_EQ(open(), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(bus.session.targetReady());
}

TEST(Discovery, UnpluggingTheTargetNotifiesOnceAndTheNextScanMissesIt) {
  SimBus bus("unrelated=1");
  QSignalSpy changes(&bus.controller, &HidController::deviceChange);
  bus.settle();  // the start-up notification
  EXPECT_EQ(changes.count(), 1);
  ASSERT_TRUE(bus.session.GetHidCtlDevice());

  bus.controller.unplugHorn(0);
  bus.controller.plug({0x1111, 0x2222, "Pen", 9, 0, {}, {}});  // same burst
  bus.settle();
  EXPECT_EQ(changes.count(), 2);

  EXPECT_FALSE(bus.session.GetHidCtlDevice());
  // SelDevice and PackageSize keep the values of the last scan that found it.
  EXPECT_EQ(bus.session.SelDevice, 1);
  EXPECT_EQ(bus.session.PackageSize, 64);
  EXPECT_FALSE(bus.session.SendCMD());

  bus.controller.plugHorn(0);
  bus.settle();
  EXPECT_EQ(changes.count(), 3);
  EXPECT_TRUE(bus.session.GetHidCtlDevice());
}

TEST(Discovery, DeviceHeldAcrossARescanStaysValidButDead) {
  // A handler that kept the device while a scan ran (say, in a dialog) holds
  // a live object whose transfers fail, never a freed one.
  SimBus bus;
  ASSERT_TRUE(bus.session.GetHidCtlDevice());
  std::shared_ptr<HidDevice> held = bus.session.DeviceList[0].device;
  bus.controller.unplugHorn(0);
  EXPECT_FALSE(bus.session.GetHidCtlDevice());
  std::uint8_t report[65] = {};
  const HidTransfer result = held->write(report, 65);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "device disconnected");
}

TEST(Discovery, HornDroppingOffTheBusFailsTheNextWrite) {
  SimBus bus("drop=1");
  ASSERT_TRUE(bus.session.GetHidCtlDevice());
  bus.session.ClearBuffer(bus.session.PackageSize);
  bus.session.SendBuf[1] = 0x40;
  EXPECT_TRUE(bus.session.SendCMD());
  EXPECT_FALSE(bus.session.SendCMD());
  EXPECT_EQ(bus.session.Written, 0u);
}

}  // namespace
}  // namespace orva
