#include "backends/report_lengths.h"

#include <hidapi.h>

namespace orva {

// Elsewhere the descriptor comes through hidapi, where it is new enough to
// give it.
std::optional<ReportLengths> reportLengthsOf(const QString& path) {
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
  hid_device* dev = hid_open_path(path.toUtf8().constData());
  if (!dev) return std::nullopt;
  unsigned char buffer[HID_API_MAX_REPORT_DESCRIPTOR_SIZE];
  const int n = hid_get_report_descriptor(dev, buffer, sizeof buffer);
  hid_close(dev);
  if (n < 0) return std::nullopt;
  return parseReportDescriptor(buffer, static_cast<std::size_t>(n));
#else
  (void)path;
  return std::nullopt;
#endif
}

}  // namespace orva
