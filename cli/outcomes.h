// The command line's side of an operation's outcome: its exit status, and
// the outcome as text, a summary table's row and JSON.
#pragma once

#include "base/result.h"
#include "ops/operations.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace orva::cli {

// The command line's ways, for the sentences that tell a person what to do
// next: its commands and options.
inline const ops::Ways kWays{QStringLiteral("'orva-usb recover'"), QStringLiteral("'orva-usb info'"),
                             QStringLiteral("--address"), QStringLiteral("--baud")};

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

// The exit status of a failure: the one map from a kind of fault to the
// status every command ends with.
int statusOf(Fault fault);
// kOk for a success, else the status of its fault.
int statusOf(const Status& status);
// The fault's word in JSON: "input", "device", "no-target", ...
QString faultWord(Fault fault);

// What each exit status means, in --help's words; README and orva-usb(1)
// list the same statuses (scripts/check_docs.sh).
struct ExitMeaning {
  int status;
  const char* text;
};
inline constexpr ExitMeaning kExitMeanings[] = {
    {kOk, "success"},
    {kDeviceFailed, "the device failed or did not answer"},
    {kBadUsage, "bad usage or input"},
    {kNoTarget, "no horn present (bus: no such port)"},
    {kUnconfirmed, "update unconfirmed"},
    {kGarbled, "bus: a garbled reply"},
};
// "Exit status: 0 success, 1 ..., 129, 130, 131, 143 cancelled (...)."
QString exitStatusHelp();

// Ends the command with an error of this kind: only for a wrong option or
// input, found while the options are parsed, before any horn, port or
// database is reached. Caught only at the command line's outermost layer
// (run), which says it as failure() does. Everything after that returns its
// failure instead.
[[noreturn]] void fail(Fault fault, const QString& message);
[[noreturn]] void fail(const Error& error);

// One horn's operation as the command line shows it.
struct HornOutcome {
  HornOutcome() = default;
  explicit HornOutcome(ops::Outcome outcome) : op(std::move(outcome)) {}
  ops::Outcome op;
  bool shown = false;  // json and text below are filled in
  QJsonObject json;    // the command's object for this horn
  QString text;        // the command's text for this horn alone
  QStringList row;     // its columns in the summary table, between the horn and its result
  int status() const { return statusOf(op.status); }
  QString error() const { return op.error(); }
};

// Each operation's outcome presented.
HornOutcome shownInfo(ops::Outcome outcome);
HornOutcome shownSet(ops::Outcome outcome);
HornOutcome shownRecover(ops::Outcome outcome);
HornOutcome shownUpdate(ops::Outcome outcome);
// Send, channel, loader: a line of text at most.
HornOutcome shownPlain(ops::Outcome outcome, const QString& text = {});
// An outcome that is only a failure, for horns that could not be reached.
HornOutcome shownFailure(const Error& error);

}  // namespace orva::cli
