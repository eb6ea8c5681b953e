// One horn's share of a command: runs on any thread, with that horn's own
// session, and comes back as plain data that the command line prints as
// text, a table row or JSON.
#pragma once

#include "base/cancel.h"
#include "base/result.h"
#include "commands/configure.h"
#include "link/roster.h"
#include "link/session.h"
#include "transfer/verified_update.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <span>

namespace orva::cli {

// Exit statuses.
enum ExitStatus {
  kOk = 0,
  kDeviceFailed = 1,  // the device failed or did not answer; or output could not be written
  kBadUsage = 2,      // bad usage or bad input
  kNoTarget = 3,      // no horn present
  kUnconfirmed = 4,   // the update went through, but nothing confirms the horn took the image
  kGarbled = 5,       // bus check: bytes came back that make no Modbus frame
  // A cancel (SIGINT, SIGTERM) ends with 128 + the signal's number: 130, 143.
};

// The exit status of a failure.
int statusOf(Fault fault);

// Ends the command (or a horn's share of it) with an error of this kind.
[[noreturn]] void fail(Fault fault, const QString& message);

// What one horn's share of a command came to.
struct HornOutcome {
  int status = kOk;
  Fault fault = Fault::Device;  // status != 0: what kind of failure
  QString error;     // status != 0: why, one line
  QString warning;   // status 0, but to be said on standard error
  QString result;    // a word for the summary table and JSON: "ok", "updated", "failed", ...
  bool shown = false;  // json and text below are filled in
  QJsonObject json;  // the command's object for this horn
  QString text;      // the command's text for this horn alone
  QStringList row;   // its columns in the summary table, between the horn and its result
  // What the record keeps of the horn, as it answered before and after;
  // empty where it did not answer.
  QString deviceType, firmwareBefore, firmwareAfter, settingsBefore, settingsAfter;
};

// The settings 'set' was given; those not given keep what each horn holds.
struct SetRequest {
  bool address = false, baud = false, parity = false, stop = false;
  Configuration values;
};

HornOutcome infoJob(Session& session);
HornOutcome setJob(Session& session, const SetRequest& request);
// The image to the horn, and the wait for the horn to come back.
HornOutcome updateJob(Session& session, Roster& roster, const HornIdentity& who, std::span<const std::uint8_t> image,
                      const UpdateSettings& settings, UpdateObserver* observer, const Cancel* cancel = nullptr);
// Zero reports until the horn answers again: for a horn left expecting the
// rest of an interrupted transfer.
HornOutcome recoverJob(Session& session, const Cancel* cancel = nullptr);

}  // namespace orva::cli
