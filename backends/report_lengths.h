// The report lengths of a present HID device, as the platform tells them
// without taking the device from whoever uses it. One implementation per
// platform: report_lengths_linux.cpp (the descriptor in sysfs),
// report_lengths_windows.cpp (the HID class driver's capabilities),
// report_lengths_hidapi.cpp (the descriptor through hidapi, elsewhere).
#pragma once

#include "backends/descriptor.h"

#include <QString>

#include <optional>

namespace orva {

std::optional<ReportLengths> reportLengthsOf(const QString& path);

}  // namespace orva
