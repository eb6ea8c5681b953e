#include "backends/hotplug.h"

// clang-format off
#include <windows.h>
#include <dbt.h>
// The HID interface class GUID is defined here, not only declared.
#include <initguid.h>
#include <hidclass.h>
// clang-format on

namespace orva {

namespace {

const wchar_t kWindowClass[] = L"OrvaUsbDeviceChange";

// Windows tells programs about devices through window messages: a
// message-only window registered for the HID interface class receives
// WM_DEVICECHANGE for every HID device that arrives or goes, through the
// thread's message loop (Qt's event loop dispatches it).
class WindowsMonitor : public HotplugMonitor {
 public:
  WindowsMonitor(QObject* parent, HWND window) : HotplugMonitor(parent), window_(window) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_HID;
    notification_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  ~WindowsMonitor() override {
    if (notification_) UnregisterDeviceNotification(notification_);
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      auto* self = reinterpret_cast<WindowsMonitor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (self && header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) emit self->changed();
      return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

 private:
  HWND window_;
  HDEVNOTIFY notification_ = nullptr;
};

}  // namespace

HotplugMonitor* HotplugMonitor::create(QObject* parent) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &WindowsMonitor::windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!window) return nullptr;
  return new WindowsMonitor(parent, window);
}

}  // namespace orva
