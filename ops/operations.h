// The operations on one horn, written once for the window and the command
// line: each takes the horn's session, its parameters, a cancel and an
// observer where it has a transfer, and comes back as one Outcome value.
// The front ends only present it: the window as labels, fields and boxes,
// the command line as text, a table row, JSON and an exit status. Every
// sentence that explains a result is made here. Runs on any thread, with
// the session's owner not touching it meanwhile.
#pragma once

#include "base/cancel.h"
#include "base/result.h"
#include "commands/configure.h"
#include "commands/device_info.h"
#include "link/hid_platform.h"
#include "link/roster.h"
#include "link/session.h"
#include "record/entry.h"
#include "transfer/block_transfer.h"
#include "transfer/verified_update.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace orva::ops {

// The horn as it answered one information request.
struct HornState {
  QString deviceType;  // the type byte, "A1"
  std::uint8_t major = 0, minor = 0;
  std::int32_t address = 0, baudRate = 0;
  std::int32_t parity = 0, dataBit = 0, stopBit = 0;  // the horn's codes
  QString serial;      // the USB serial number, empty when it has none
  QString summary;     // "Device Address: 1,   Config: 115200,N,8,1"
  QString recordText;  // "address 1, 115200,N,8,1"
  QString firmware() const { return firmwareVersion(major, minor); }
};

struct Outcome {
  Status status;      // ok, or what failed (its Fault) and why
  QString result;     // one word for tables, JSON and the record: "ok", "updated", "differs", "failed", ...
  QString warning;    // it went through, but this is worth saying
  QString sentence;   // the result for a person, a whole sentence: the window's box, the status bar
  bool asWanted = false;  // the sentence tells of success
  // How the horn last answered an information request, and what it told.
  InformationReply::Outcome answer = InformationReply::Outcome::NoTarget;
  QString deviceType;  // the type byte it last answered with; empty when it never did
  std::optional<HornState> before, after;
  // Per operation.
  std::optional<Configuration> requested;  // set: what was asked for
  int zeroReports = 0;                      // recover
  std::optional<VerifiedUpdate> update;     // update: all it came to
  qint64 bytes = 0;                         // send: the bytes sent
  qint64 durationMs = 0;

  bool ok() const { return status.ok(); }
  // What kind of failure; none for a success.
  std::optional<Fault> fault() const {
    if (status.ok()) return std::nullopt;
    return status.error().fault();
  }
  QString error() const { return status.message(); }
};

// How a front end names what a person does next, for the sentences that
// tell it. Each front end gives its own, and every operation whose
// sentences may name one takes them: none has a default.
struct Ways {
  QString recover;  // brings a silent horn back: "Recover (Ctrl+R)"
  QString refresh;  // asks the horn for its version again: "Refresh (F5)"
  QString address;  // where an address is given: "the Device Address"
  QString baud;     // where a baud rate is given
};

// The settings 'set' was given; those not given keep what the horn holds.
struct SetRequest {
  bool address = false, baud = false, parity = false, stop = false;
  Configuration values;
  // What the horn last answered, when the caller has it on screen: with
  // every setting given, the horn is not asked again before they are sent.
  std::optional<HornState> held;
};

// A file an operation used, for the record: its name, size and SHA-256.
struct FileFacts {
  QString name, sha256;
  qint64 size = 0;
};
// A file's size for a person: "1.43 MiB", "96 KiB".
QString sizeText(qint64 bytes);
// The facts of the file at path as it is now; name alone when it cannot be
// read.
FileFacts factsOf(const QString& path);
FileFacts factsOf(const QString& name, std::span<const std::uint8_t> bytes);

// The facts of a file read whole, its SHA-256 worked out on a thread of its
// own at idle priority while the caller goes on (a transfer that waits on
// the bus for each report): on one core the hash takes only time the
// transfer leaves unused, where before the transfer it adds about a
// twentieth to a send of 2 MiB. The bytes stay alive and unchanged until
// whole() returns or this is destroyed.
class FactsInBackground {
 public:
  // done, when given, runs on that thread with every fact, once the hash is
  // known (to keep them for the record before the caller is done).
  FactsInBackground(QString name, std::span<const std::uint8_t> bytes,
                    std::function<void(const FileFacts&)> done = {});
  ~FactsInBackground();
  FactsInBackground(const FactsInBackground&) = delete;
  FactsInBackground& operator=(const FactsInBackground&) = delete;
  // Every fact: waits for the hash (and done) if it is not known yet.
  const FileFacts& whole();

 private:
  FileFacts facts_;
  std::atomic<bool> hurry_{false};  // whole() waits: no longer at idle priority
  std::unique_ptr<QThread> thread_;
};

// What the record keeps of an operation beside the horn's outcome.
struct Noted {
  const FileFacts* file = nullptr;    // the firmware file, or the file sent
  const FileFacts* loader = nullptr;  // an update's loader
  QString detail;                     // "channel 0 on", "jump"
  QString uuid;                       // of the pending record this completes
};

// The operations on a horn that the record keeps.
enum class Operation { Info, Set, Update, Recover, Send, Channel, Loader, BusCheck };
// Its name in the record: "info", "set", "update", ..., "bus-check".
QString operationName(Operation operation);
// Its name in a sentence: "information request", "update", "bus check".
QString operationWords(Operation operation);
// The operation of that name in the record; none for another name.
std::optional<Operation> operationNamed(const QString& name);
// A record the station requires that could not be kept or sent, though the
// operation itself did what it was to do: "the update went through, but its
// record could not be written (...)". Without the operation: "the operation
// went through, but ...".
Error wentThroughBut(std::optional<Operation> operation, const Error& required);

// The record's entry for the operation on the horn (as the scan listed it).
record::Entry entryOf(const Outcome& outcome, Operation operation, const HidDeviceInfo& horn, const Noted& more = {});
// The entry of an operation about to begin, which the record keeps as
// pending until the operation's own entry (entryOf, more.uuid its uuid)
// completes it: a transfer killed midway is still in the history.
record::Entry pendingEntry(Operation operation, const HidDeviceInfo& horn, const Noted& more = {});
// The horn the session uses, as the scan listed it; empty when none.
HidDeviceInfo hornOf(const Session& session);

// The failure of an information request that got no usable answer, as said
// everywhere: "the horn did not answer: ... (a horn left ...)".
// No horn on the system's USB: "no horn found (USB vendor ID 0416, product
// ID FF21)".
QString noHornText();

// A horn found but unusable, said whole for the status bar and the command
// line: what is wrong and what to do about it.
QString problemText(const TargetProblem& problem);

// recoverWith: how the front end recovers a horn (Ways::recover).
QString notAnsweringText(const QString& why, const QString& recoverWith);

Outcome info(Session& session, const Ways& ways);
// Sends the settings, then reads them back and compares.
Outcome set(Session& session, const SetRequest& request, const Ways& ways);
// The image to the horn, and the wait for the horn to come back.
Outcome update(Session& session, Roster& roster, const HornIdentity& who, std::span<const std::uint8_t> image,
               const UpdateSettings& settings, const Ways& ways, UpdateObserver* observer,
               const Cancel* cancel = nullptr);
// What a person does next after an update that failed, by where it broke
// off; empty when there is nothing to do (no horn took it, or it did not
// fail).
QString updateNextStep(const Outcome& update, const Ways& ways);
// Zero reports until the horn answers again: for a horn left expecting the
// rest of an interrupted transfer.
Outcome recover(Session& session, const Ways& ways, const Cancel* cancel = nullptr);
// A file as data reports, as it is.
Outcome send(Session& session, std::span<const std::uint8_t> data, const Ways& ways, TransferObserver* observer,
             const Cancel* cancel = nullptr);
// Commands without a reply: what they came to is only whether they went out.
Outcome channel(Session& session, int channel, bool on);
Outcome loader(Session& session, bool jump);

}  // namespace orva::ops
