// The Windows side of the HID layer: device notifications reach the tool
// through its message-only window, and a burst of them settles into one scan.
#include "backends/hidapi_backend.h"
#include "backends/hotplug.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <dbt.h>
// The HID interface class GUID is defined here, not only declared.
#include <initguid.h>
#include <hidclass.h>
// clang-format on

namespace orva {
namespace {

HWND notificationWindow() { return FindWindowExW(HWND_MESSAGE, nullptr, L"OrvaUsbDeviceChange", nullptr); }

// What Windows sends when a device of a registered interface class comes or goes.
void sendDeviceChange(HWND window, WPARAM event, DWORD deviceType) {
  DEV_BROADCAST_DEVICEINTERFACE_W broadcast{};
  broadcast.dbcc_size = sizeof broadcast;
  broadcast.dbcc_devicetype = deviceType;
  broadcast.dbcc_classguid = GUID_DEVINTERFACE_HID;
  SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&broadcast));
}

TEST(WindowsHotplug, ArrivalAndRemovalOfInterfacesAreChanges) {
  QObject owner;
  HotplugMonitor* monitor = HotplugMonitor::create(&owner);
  ASSERT_NE(monitor, nullptr);
  const HWND window = notificationWindow();
  ASSERT_NE(window, nullptr);
  QSignalSpy changes(monitor, &HotplugMonitor::changed);

  sendDeviceChange(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE);
  sendDeviceChange(window, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE);
  EXPECT_EQ(changes.size(), 2);
  // Not a device interface, or not an arrival or removal: nothing to scan for.
  sendDeviceChange(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME);
  sendDeviceChange(window, DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE);
  EXPECT_EQ(changes.size(), 2);
}

TEST(WindowsHotplug, ABurstSettlesIntoOneScanAndTheWindowGoesWithTheController) {
  {
    HidapiController controller;
    const HWND window = notificationWindow();
    ASSERT_NE(window, nullptr);
    QSignalSpy scans(&controller, &HidController::deviceChange);
    // Under wine a window that has just registered receives one arrival of
    // its own (seen every time): let that settle before the burst.
    QTest::qWait(500);
    scans.clear();
    for (int i = 0; i < 5; ++i) sendDeviceChange(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_TRUE(scans.wait(2000));
    QTest::qWait(300);
    EXPECT_EQ(scans.size(), 1);
  }
  EXPECT_EQ(notificationWindow(), nullptr);
}

}  // namespace
}  // namespace orva
