#include "backends/report_lengths.h"

#include <QFile>
#include <QFileInfo>

namespace orva {

// hidraw: the kernel publishes the descriptor in sysfs, readable without
// opening the device.
std::optional<ReportLengths> reportLengthsOf(const QString& path) {
  const QString node = QFileInfo(path).fileName();
  QFile file(QStringLiteral("/sys/class/hidraw/%1/device/report_descriptor").arg(node));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  return parseReportDescriptor(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
}

}  // namespace orva
