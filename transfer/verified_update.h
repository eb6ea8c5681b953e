// A firmware update that ends only when the horn is back: the image and
// "Jump Loader", then the wait for the horn to return (it may leave the bus
// and come back, or stay) and answer with the horn family's signature, and
// its firmware version before and after. No widgets: the command line runs
// it for one horn or for each of several at once, each in its own thread
// with its own Session.
#pragma once

#include "commands/device_info.h"
#include "link/roster.h"
#include "link/session.h"
#include "transfer/block_transfer.h"
#include "transfer/image.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace orva {

using FirmwareVersion = std::array<std::uint8_t, 2>;

// "01.0A", or "--" when not known.
QString versionText(const std::optional<FirmwareVersion>& version);

class UpdateObserver : public TransferObserver {
 public:
  // The horn was asked for its version before the image goes out: the
  // version it told, none when it did not answer (it may run its loader).
  virtual void asked(const std::optional<FirmwareVersion>& /*before*/) {}
  // The image and "Jump Loader" are through; the wait for the horn begins.
  virtual void waiting() {}
};


// How long the horn gets to come back, and how often it is looked for.
inline constexpr double kDefaultReturnTimeoutSeconds = 60;
inline constexpr int kReturnPollMs = 200;

struct ReturnResult {
  enum class Outcome {
    Returned,     // it answered as the horn; reply holds its firmware version
    OtherDevice,  // it answered with the family's signature as another device type
    TimedOut,     // not back, or no answer with the signature, within the time
    Cancelled,    // a cancel ended the wait
  };
  Outcome outcome = Outcome::TimedOut;
  InformationReply reply;
  // Returned: ok. Otherwise why (Cancelled, or Device: what was last seen of
  // it).
  Status status;
};

// Lets go of the horn, then every kReturnPollMs finds it again (roster) and
// asks for its information until it answers with the signature, for at most
// timeoutSeconds (at least one attempt). Every step is bounded by the time
// left, but for one read (a second at most), so the wait ends within the
// time and that read. The session then holds the horn that came back.
// A cancel ends it within a poll.
ReturnResult waitForReturn(Session& session, Roster& roster, const HornIdentity& who, double timeoutSeconds,
                           const Cancel* cancel, const QString& refreshWith);

struct VerifiedUpdate {
  enum class Result {
    Updated,      // back, answering as the horn, with another version than before
    Unchanged,    // back with the version it had: it may have rejected the image
    Unconfirmed,  // back, but its version before was unknown: no version after can confirm the image
    Sent,         // image and "Jump Loader" sent; not waited for
    Cancelled,    // a person stopped it: error says what became of the horn
    Failed,       // see stage and error
  };
  enum class Stage { Before, Transfer, Return };
  Result result = Result::Failed;
  Stage stage = Stage::Before;        // where it failed
  bool jumped = false;       // the image went through and "Jump Loader" was sent
  std::optional<FirmwareVersion> before, after;
  bool otherDevice = false;  // it answered as another device type, before or after
  QString deviceType;        // the type byte it last answered with, "A1"; empty when it never did
  QString settingsBefore, settingsAfter;  // its Modbus RTU settings as it answered (settingsRecordText)
  int bytes = 0;         // the image's length
  // How much of the image went out: all of it, none (refused before the
  // transfer), or not known (the transfer broke off or was cancelled).
  std::optional<int> bytesSent = 0;
  double seconds = 0;    // from the first report of the image to the end of the wait
  // For Failed and Cancelled: why, and what became of the horn; its Fault
  // is Cancelled, NoTarget when no horn could take it, Refused for an image
  // the horn cannot take, else Device.
  Status status;
  bool ok() const { return result != Result::Failed && result != Result::Cancelled; }
};

struct UpdateSettings {
  bool wait = true;
  double timeoutSeconds = kDefaultReturnTimeoutSeconds;
  // How the front end asks the horn for its version ("Refresh (F5)"), for
  // the sentence after a wait that was stopped.
  QString refreshWith = QString();
};

// The image to the target of the session: asks the horn for its version
// first (a device that answers as another type, or without the horn
// family's signature, gets no image; one that does not answer gets it, its
// version unknown: that is how a horn with broken firmware is recovered),
// sends the image and "Jump Loader" (sendImageAndJump), then, unless told
// not to, waits for it to return (waitForReturn). A cancel stops it safely
// at any of these steps.
VerifiedUpdate updateAndVerify(Session& session, Roster& roster, const HornIdentity& who,
                               std::span<const std::uint8_t> image, const UpdateSettings& settings,
                               UpdateObserver* observer, const Cancel* cancel = nullptr);

}  // namespace orva
