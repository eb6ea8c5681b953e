#include "ops/support.h"

#include "orva_settings.h"
#include "transfer/image.h"

#include <QJsonDocument>
#include <QSysInfo>
#include <QtGlobal>

namespace orva::ops {

namespace {

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Indented); }

QString hex4(std::uint16_t value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper(); }

// The names the tool reads from the environment. Those marked secret are
// only said to be set.
struct Variable {
  const char* name;
  bool secret;
};
constexpr Variable kVariables[] = {
    {"ORVA_SERVICE_KEY", true},   {"ORVA_RECORD", false},   {"ORVA_SHARED_RECORD", false},
    {"ORVA_STATION", false},      {"ORVA_OPERATOR", false}, {"ORVA_RECORD_REQUIRED", false},
    {"PGPASSWORD", true},         {"PGPASSFILE", false},    {"PGSERVICEFILE", false},
    {"XDG_DATA_HOME", false},     {"XDG_DATA_DIRS", false}, {"XDG_CONFIG_HOME", false},
};

}  // namespace

QJsonObject environmentSettings() {
  QJsonObject o;
  for (const Variable& v : kVariables) {
    if (!qEnvironmentVariableIsSet(v.name)) continue;
    QString value = qEnvironmentVariable(v.name);
    // A connection string may carry a password after all: only its
    // keywords go in.
    if (v.secret || value.contains(QLatin1String("password"), Qt::CaseInsensitive) || value.contains(QLatin1Char('@')))
      value = QStringLiteral("set (left out)");
    o.insert(QLatin1String(v.name), value);
  }
  return o;
}

std::vector<ArchiveFile> supportFiles(const SupportFacts& f) {
  std::vector<ArchiveFile> files;
  QString readme = QStringLiteral(
      "A support bundle of %1.\n"
      "\n"
      "  tool.json       the program, its version and build settings, the platform\n"
      "  list.json       every HID device present, the horns marked (as 'orva-usb list --json')\n"
      "  horn-N.json     each horn that answered (as 'orva-usb info --json')\n"
      "  records.json    this station's last %2 records (as 'orva-usb history --json')\n"
      "  settings.json   the record's settings in use and the environment's\n"
      "  trace.txt       the reports written and read while the bundle was made\n"
      "\n"
      "No secret is in it: no service key, no password, no connection string's password.\n")
                           .arg(f.program)
                           .arg(kSupportRecords);
  files.push_back({QStringLiteral("README.txt"), readme.toUtf8()});

  QJsonObject tool{{"program", f.program},
                   {"hid_library", f.hidLibrary},
                   {"qt", QString::fromLatin1(qVersion())},
                   {"vendor_id", hex4(settings::TargetVendorId)},
                   {"product_id", hex4(settings::TargetProductId)},
                   {"loader", kLoaderFileName},
                   {"loader_places", loaderPlacesText()},
                   {"os", QSysInfo::prettyProductName()},
                   {"kernel", QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()},
                   {"cpu", QSysInfo::currentCpuArchitecture()}};
  files.push_back({QStringLiteral("tool.json"), json(tool)});
  files.push_back({QStringLiteral("list.json"), json(f.devices)});
  for (const auto& [selector, info] : f.horns) files.push_back({QStringLiteral("horn-%1.json").arg(selector), json(info)});
  QJsonObject records{{"records", f.records}};
  if (!f.recordsNote.isEmpty()) records.insert("note", f.recordsNote);
  files.push_back({QStringLiteral("records.json"), json(records)});
  files.push_back({QStringLiteral("settings.json"), json(f.settings)});
  files.push_back({QStringLiteral("trace.txt"), f.trace});
  return files;
}

}  // namespace orva::ops
