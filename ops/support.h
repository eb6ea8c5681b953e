// The support bundle: what the people who support a horn need from a
// station, in one archive. The front ends gather the facts (the horns'
// lists and answers, the records, the settings in use); this room lays them
// out as files, with a README that says what is in them. No secret goes in:
// no service key, no password, no connection string's password.
#pragma once

#include "base/archive.h"
#include "base/result.h"
#include "link/session.h"
#include "ops/operations.h"
#include "record/recorder.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace orva::ops {

struct SupportFacts {
  QString program;      // "orva-usb 1.4.0" or "ORVA_USB 1.4.0"
  QString hidLibrary;   // "hidapi 0.13.1"; "simulated" with --simulate
  QJsonObject devices;  // every HID device present, as list --json gives it
  // Each horn asked, by its selector: its answer as info --json gives it,
  // or why it gave none.
  struct Horn {
    QString selector;
    Result<QJsonObject> answer;
  };
  std::vector<Horn> horns;
  QJsonArray records;   // this station's last records, newest first
  QString recordsNote;  // why there are none, when there are none
  QJsonObject settings; // the settings in use, secrets left out
  QByteArray trace;     // the run's wire trace, if one was kept
};

// The environment's settings that the tool reads, by name, for the
// bundle: the values of those that hold no secret, "set" for those that do.
QJsonObject environmentSettings();

// A horn's selector among the devices of the last scan: horns are numbered
// 1, 2, ... in list order; none for a device that is no horn.
std::optional<QString> selectorOf(const Session& session, int entryIndex);
// Every HID device of the last scan, as list --json gives it.
QJsonObject devicesJson(const Session& session);
// A horn's answer as info --json gives it, and as the bundle keeps it.
QJsonObject hornJson(const HornState& horn);
// The words of the parity code the horn answered with: "none", "even", "odd".
QString parityName(std::int32_t code);
// What a horn that answers is called: "ORVA-Horn-MRTU, Alarm Horn".
QString hornName();
// The facts from the record: its settings in use, the environment's, the
// loader's places, and this station's last records (or why there are none).
// No recorder: no record is kept.
void addRecordFacts(SupportFacts& facts, record::Recorder* recorder);

// The files of the bundle, README.txt first.
std::vector<ArchiveFile> supportFiles(const SupportFacts& facts);
// Which horns answered and which did not, as the bundle holds them:
// "horn 1 answered", "horns 1 and 3 answered, horn 2 did not (see horn-2.json)",
// "no horn was present".
QString answeredText(const SupportFacts& facts);

// The number of records a bundle carries.
inline constexpr int kSupportRecords = 50;

}  // namespace orva::ops
