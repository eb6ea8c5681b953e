#include "backends/report_lengths.h"

#include <string>
#include <vector>

// clang-format off
#include <windows.h>
// MinGW's HID headers declare C functions without saying so.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

namespace orva {

namespace {

// Whether any report of one kind carries a report ID, from the class driver's
// value and button capabilities.
bool numberedReports(PHIDP_PREPARSED_DATA data, HIDP_REPORT_TYPE type, USHORT values, USHORT buttons) {
  std::vector<HIDP_VALUE_CAPS> valueCaps(values);
  USHORT n = values;
  if (n && HidP_GetValueCaps(type, valueCaps.data(), &n, data) == HIDP_STATUS_SUCCESS)
    for (USHORT i = 0; i < n; ++i)
      if (valueCaps[i].ReportID != 0) return true;
  std::vector<HIDP_BUTTON_CAPS> buttonCaps(buttons);
  n = buttons;
  if (n && HidP_GetButtonCaps(type, buttonCaps.data(), &n, data) == HIDP_STATUS_SUCCESS)
    for (USHORT i = 0; i < n; ++i)
      if (buttonCaps[i].ReportID != 0) return true;
  return false;
}

}  // namespace

// The HID class driver has parsed the descriptor; its capabilities give the
// longest reports (report ID byte included, as here) and whether reports are
// numbered. Opening without access rights needs no permission and leaves the
// device to whoever uses it.
std::optional<ReportLengths> reportLengthsOf(const QString& path) {
  const std::wstring name = path.toStdWString();
  HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<ReportLengths> lengths;
  PHIDP_PREPARSED_DATA data = nullptr;
  if (HidD_GetPreparsedData(handle, &data)) {
    HIDP_CAPS caps{};
    if (HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS) {
      ReportLengths found;
      found.input = caps.InputReportByteLength;
      found.output = caps.OutputReportByteLength;
      found.numbered = numberedReports(data, HidP_Input, caps.NumberInputValueCaps, caps.NumberInputButtonCaps) ||
                       numberedReports(data, HidP_Output, caps.NumberOutputValueCaps, caps.NumberOutputButtonCaps);
      lengths = found;
    }
    HidD_FreePreparsedData(data);
  }
  CloseHandle(handle);
  return lengths;
}

}  // namespace orva
