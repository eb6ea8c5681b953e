/*
 * Gathers what a support bundle tells of the horns, the record and the environment, and lays it
 * out as named files in memory. The JSON builders turn a session's devices and a horn's state into
 * objects. addRecordFacts writes the settings, the records and a note into a SupportFacts, which
 * supportFiles then only reads, so it has to run first for those parts to be filled. answeredText
 * sums up the same list of horns in a phrase for a person.
 */
#include "ops/support.h"

#include "orva_settings.h"
#include "transfer/image.h"

#include <QDir>
#include <QJsonDocument>
#include <QStringList>
#include <QSysInfo>
#include <QtGlobal>

namespace orva::ops {

namespace {

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Indented); }

// Pads with zeros to four digits, so 0x416 gives "0416"; arg() writes hex letters in lower case,
// hence toUpper().
QString hex4(std::uint16_t value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper(); }

// The names the tool reads from the environment. Those marked secret are
// only said to be set.
struct Variable {
  const char* name;
  bool secret;
};
// Only names listed here reach the bundle's environment section. A new name whose value is a
// secret needs true, because the test on the value itself looks only for "password" and "@".
constexpr Variable kVariables[] = {
    {"ORVA_SERVICE_KEY", true},   {"ORVA_RECORD", false},   {"ORVA_SHARED_RECORD", false},
    {"ORVA_STATION", false},      {"ORVA_OPERATOR", false}, {"ORVA_RECORD_REQUIRED", false},
    {"PGPASSWORD", true},         {"PGPASSFILE", false},    {"PGSERVICEFILE", false},
    {"XDG_DATA_HOME", false},     {"XDG_DATA_DIRS", false}, {"XDG_CONFIG_HOME", false},
};

}  // namespace

// An unset variable is left out, while one set to nothing stays in with an empty value. A value
// holding "password" in any case, or an "@", is replaced whole, so "host=db Password=x" shows up
// only as being set.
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

// Turns a position among all devices into a horn's number, counted from 1 over the targets alone.
// With keyboard, horn, mouse, horn, index 1 gives "1", index 3 gives "2" and index 2 gives none.
// The range tests stand before the target test because that one indexes the list.
std::optional<QString> selectorOf(const Session& s, int entryIndex) {
  const auto& devices = s.devices();
  if (entryIndex < 0 || entryIndex >= static_cast<int>(devices.size()) || !devices[static_cast<std::size_t>(entryIndex)].target)
    return std::nullopt;
  int number = 0;
  // Counts up to and including the entry itself, which is known to be a target here, so the number
  // is at least 1.
  for (int i = 0; i <= entryIndex; ++i)
    if (devices[static_cast<std::size_t>(i)].target) ++number;
  return QString::number(number);
}

QString parityName(std::int32_t code) {
  const auto word = protocol::parityWord(code);
  return QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()));
}

// Takes the caption of the Horn outcome, not of any actual answer, so hornJson names the same
// device for every state.
QString hornName() { return deviceCaption(InformationReply::Outcome::Horn).trimmed(); }

// Parity and stop bits go in twice, as a readable value and as the horn's own code. data_bits is
// the constant 8 whatever the code; data_bits_code carries what the horn reported.
QJsonObject hornJson(const HornState& h) {
  return QJsonObject{{"device", hornName()},
                     {"firmware", h.firmware()},
                     {"address", h.address},
                     {"baud_rate", h.baudRate},
                     {"parity", parityName(h.parity)},
                     {"parity_code", h.parity},
                     {"data_bits", 8},
                     {"data_bits_code", h.dataBit},
                     {"stop_bits", protocol::stopBits(h.stopBit)},
                     {"stop_bits_code", h.stopBit},
                     {"serial_number", h.serial},
                     {"summary", h.summary}};
}

// Keeps the session's order, since selectorOf and the selected mark both go by the index. A device
// that is no target keeps its "selector" key, with null as the value.
QJsonObject devicesJson(const Session& s) {
  QJsonArray devices;
  for (int i = 0; i < static_cast<int>(s.devices().size()); ++i) {
    const DeviceEntry& e = s.devices()[static_cast<std::size_t>(i)];
    const auto selector = selectorOf(s, i);
    QJsonObject d{{"text", e.text},
                  {"vendor_id", e.info.vendorId},
                  {"product_id", e.info.productId},
                  {"product", e.info.productName},
                  {"path", e.info.path},
                  {"serial_number", e.info.serialNumber},
                  {"input_report_length", e.info.inputReportLength},
                  {"output_report_length", e.info.outputReportLength},
                  {"target", e.target},
                  {"selected", s.found() && s.selected() == i},
                  {"selector", selector ? QJsonValue(*selector) : QJsonValue()}};
    // The key is there only for a device that could not be opened.
    if (!e.opened) d.insert("open_error", e.opened.message());
    devices.append(d);
  }
  return QJsonObject{{"devices", devices}};
}

// Without a recorder the settings say "off", the note says why and no records are added. Records
// are appended to those already in f, so a second call on the same facts would list them twice.
void addRecordFacts(SupportFacts& f, record::Recorder* recorder) {
  QJsonObject settings{{"environment", environmentSettings()}, {"loader_places", loaderPlacesText()}};
  if (!recorder) {
    settings.insert("record", QJsonObject{{"local", "off"}});
    f.recordsNote = QStringLiteral("no record is kept (%1=off)").arg(QLatin1String(record::kLocalVariable));
    f.settings = settings;
    return;
  }
  const record::Settings& r = recorder->settings();
  // A connection string with a password is never in use (it is refused).
  settings.insert("record", QJsonObject{{"local", QDir::toNativeSeparators(r.localPath)},
                                        {"shared", r.shared},
                                        {"shared_problem", r.sharedProblem},
                                        {"station", r.station},
                                        {"operator", r.operatorName},
                                        {"required", r.required}});
  f.settings = settings;
  record::Filter last;
  last.limit = kSupportRecords;
  last.simulated = true;
  last.station = r.station;
  const Status read = recorder->history(last, false, [&](const record::Entry& e) {
    QJsonObject o;
    // The recorder's column table decides names and types, so a new column appears here by itself.
    // An integer column whose text is empty or not a number comes out as 0.
    for (const record::Column& c : record::columns()) {
      const QString v = c.get(e);
      o.insert(QLatin1String(c.name), c.integer ? QJsonValue(v.toLongLong()) : QJsonValue(v));
    }
    o.insert("line", e.sendState);
    f.records.append(o);
    return true;
  });
  // Entries handed over before a failure stay in f.records; the note then tells why the list may
  // be short.
  if (!read) f.recordsNote = read.message();
}

// The file names are repeated in the README text below, and the horn-N.json pattern in
// answeredText as well, so a renamed file must be changed there too. Each horn's selector must be
// unique, or two files would share a name.
std::vector<ArchiveFile> supportFiles(const SupportFacts& f) {
  std::vector<ArchiveFile> files;
  // Each arg() fills the lowest marker left, so the program has to come before the record count.
  QString readme = QStringLiteral(
      "A support bundle of %1.\n"
      "\n"
      "  tool.json       the program, its version and build settings, the platform\n"
      "  list.json       every HID device present, the horns marked (as 'orva-usb list --json')\n"
      "  horn-N.json     each horn's answer (as 'orva-usb info --json'), or why it gave none\n"
      "  records.json    this station's last %2 records (as 'orva-usb history --json')\n"
      "  settings.json   the record's settings in use and the environment's\n"
      "  trace.txt       the reports written and read while the bundle was made, each with\n"
      "                  its time: --simulate=replay=trace.txt,pace=trace plays them back\n"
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
  for (const SupportFacts::Horn& h : f.horns) {
    // A horn that gave no answer is in the bundle all the same, with why.
    const QJsonObject shown = h.answer ? *h.answer
                                       : QJsonObject{{"selector", h.selector}, {"answered", false}, {"error", h.answer.message()}};
    files.push_back({QStringLiteral("horn-%1.json").arg(h.selector), json(shown)});
  }
  QJsonObject records{{"records", f.records}};
  // The key is missing when there is nothing to explain, so an empty list without a note means
  // that no records were found.
  if (!f.recordsNote.isEmpty()) records.insert("note", f.recordsNote);
  files.push_back({QStringLiteral("records.json"), json(records)});
  files.push_back({QStringLiteral("settings.json"), json(f.settings)});
  files.push_back({QStringLiteral("trace.txt"), f.trace});
  return files;
}

// With horns 1, 2 and 3 of which 2 is silent, this gives "horns 1 and 3 answered, horn 2 did not
// (see horn-2.json)".
QString answeredText(const SupportFacts& f) {
  QStringList answered, silent;
  for (const SupportFacts::Horn& h : f.horns) (h.answer ? answered : silent) << h.selector;
  // Needs at least one selector, as it takes the first or last; both callers test for an empty
  // list. Three selectors read "horns 1, 2 and 3".
  const auto named = [](const QStringList& selectors) {
    QString list = selectors.size() == 1 ? selectors.front()
                                         : QStringList(selectors.mid(0, selectors.size() - 1)).join(QStringLiteral(", ")) +
                                               QStringLiteral(" and ") + selectors.back();
    return (selectors.size() == 1 ? QStringLiteral("horn ") : QStringLiteral("horns ")) + list;
  };
  if (answered.isEmpty() && silent.isEmpty()) return QStringLiteral("no horn was present");
  QStringList parts;
  if (!answered.isEmpty()) parts << named(answered) + QStringLiteral(" answered");
  if (!silent.isEmpty()) {
    QStringList files;
    for (const QString& s : silent) files << QStringLiteral("horn-%1.json").arg(s);
    parts << named(silent) + QStringLiteral(" did not (see %1)").arg(files.join(QStringLiteral(", ")));
  }
  return parts.join(QStringLiteral(", "));
}

}  // namespace orva::ops
