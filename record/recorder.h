// The production record as the window and the command line use it: every
// operation on a horn ends in one entry, kept in the local database and,
// where a line shares one, sent to the shared database. An entry that cannot
// be sent stays here, unsent, and goes with the next one (or `orva-usb
// sync`). The record never fails an operation unless the station asks for
// that (required), and never holds one up: every wait on a database is
// bounded, and a line's database found away is not waited for again until
// its back-off has passed, also by the runs after this one.
#pragma once

#include "base/cancel.h"
#include "base/result.h"
#include "record/entry.h"
#include "record/local_store.h"
#include "record/shared_store.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThreadPool;

namespace orva::record {

// Where the record goes and who keeps it. Each setting comes from the
// command line, else the environment, else the configuration file.
struct Settings {
  bool enabled = true;   // ORVA_RECORD=off keeps no record
  QString localPath;     // the SQLite file
  QString shared;        // the PostgreSQL connection string; empty: none usable
  // A shared record is set, usable or not: every record is due for the
  // line, and stays unsent until the line's database has it.
  bool sharingMeant = false;
  QString sharedProblem;  // why the shared record that is meant cannot be used
  // This station's name; empty while it is not known (it may be in a
  // configuration file that cannot be read): its records are then kept
  // without one, unsent, and named by the run that sends them.
  QString station;
  QString stationProblem;  // why the station's name is not known
  QString operatorName;  // who works at the station
  bool required = false; // an operation whose record did not reach its place fails
  QStringList problems;  // settings that could not be used, one line each, said once by the caller
};

// What the command line gave; empty or false where it gave nothing.
struct GivenSettings {
  QString localPath, shared, station, operatorName;
  bool required = false;
};

// The environment's and the configuration files' names.
inline constexpr const char* kLocalVariable = "ORVA_RECORD";
inline constexpr const char* kSharedVariable = "ORVA_SHARED_RECORD";
inline constexpr const char* kStationVariable = "ORVA_STATION";
inline constexpr const char* kOperatorVariable = "ORVA_OPERATOR";
inline constexpr const char* kRequiredVariable = "ORVA_RECORD_REQUIRED";
inline constexpr const char* kConfigVariable = "ORVA_RECORD_CONFIG";
// orva-usb/record.conf in the user's configuration folder, then in the
// system's (/etc/xdg on Linux, for stations managed centrally).
inline constexpr const char* kConfigFileName = "orva-usb/record.conf";

// The SQLite file by default: orva-usb/record.sqlite in the user's data
// folder (XDG_DATA_HOME, by default ~/.local/share; %LOCALAPPDATA% on Windows).
QString defaultLocalPath();
// The settings in force. A connection string with a password given on the
// command line is refused (an Error); from elsewhere it is left out, with a
// problem line, and the records wait here for a setting that can be used.
Result<Settings> settingsOf(const GivenSettings& given);
// The station's name when none is set: the host name.
QString hostName();
// The OS user running the tool: the operator when none is set.
QString osUserName();

class Recorder {
 public:
  explicit Recorder(Settings settings);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  const Settings& settings() const { return settings_; }
  // Once requested, the line's database is not waited for: the records
  // stay here, unsent.
  void setCancel(const Cancel* cancel) { cancel_ = cancel; }

  struct Outcome {
    QString warning;  // one line, said once per run: the record is not where it should be
    // Fails, with required, when the record did not get where it must: why
    // the operation fails for its record ("its record could not be kept: ...").
    Status required;
  };
  // Stamps the entry (uuid, time if none, station, operator, version),
  // keeps it and sends what is unsent. An entry with the uuid of a pending
  // one completes it. Safe from any thread.
  Outcome record(Entry entry);
  // The same for several (the horns of --all), in order: where they would
  // wait in the queue file, one append and one flush for all of them.
  std::vector<Outcome> record(std::vector<Entry> entries);
  // Keeps the entry as pending (result "pending") before an operation that
  // must not go unrecorded if the run is killed in its middle; fills in its
  // uuid and time for the record() that completes it. It waits in the queue
  // file, where a run that only appends its own records still finds it,
  // and the next writer completes it as interrupted once its run is gone.
  Outcome begin(Entry& entry);
  // The same for several (the horns of --all): one append and one flush for
  // all of them, so that the last horn does not start a flush per horn late.
  Outcome begin(std::vector<Entry>& entries);
  // The same on a thread of the recorder's own, for a caller that must not
  // wait (the window); done runs on that thread.
  void recordLater(Entry entry, std::function<void(const Outcome&)> done);
  // Sends every unsent entry, or with everything every entry this computer
  // has (one made before the station joined a line, one set aside): how
  // many went, how many of them the line's database had already, and how
  // many it refused. A send that fails after some went gives those, and
  // why it stopped; one that fails before any went is an error.
  struct Sent {
    qint64 sent = 0;     // new to the line's database
    qint64 already = 0;  // sent before (the mark here was lost): stored once
    qint64 setAside = 0;
    QString firstRefusal;
    QStringList refused;  // the uuids set aside
    QStringList unnamed;  // the uuids kept back: the station's name is not known
    std::optional<Error> stopped;
  };
  Result<Sent> sendUnsent(bool everything = false);
  // How many records wait for the line.
  Result<LocalStore::Backlog> backlog();
  // The entries of the local or the shared database, each to the sink.
  Status history(const Filter& filter, bool shared, const EntrySink& sink);

 private:
  Result<LocalStore*> local();
  Result<SharedStore*> sharedStore(bool force);
  // Whether the line's database is tried now; if not, why (found away by
  // this run or an earlier one, its back-off not over), as Fault::Output.
  Status lineTried(const std::optional<LocalStore::LineDown>& down) const;
  // Whether an entry kept now goes on to the line's database at once.
  bool sharesNow() const;
  // Sends the entries of the local database, oldest first.
  Result<Sent> sendLocked(bool everything, bool force);
  // Sends entries kept elsewhere (the queue file) as they are.
  Result<Sent> sendAsTheyAre(std::vector<Entry> entries);
  // The line's database failed this run (it could not be reached, or a
  // statement on it timed out): neither this run's other records nor the
  // runs of the back-off that follows wait for it again.
  void lineFailed(const QString& error);
  void stamp(Entry& e) const;
  // Keeps the entry here: in the database, else in its queue file.
  Status keep(const Entry& e, QString* queued);
  Outcome shareAndSay(const Entry& e, const Status& kept, const QString& queued);
  QString once(const QString& warning);
  QString queuedText(const QString& why) const;

  Settings settings_;
  const Cancel* cancel_ = nullptr;
  std::mutex mutex_;
  std::unique_ptr<LocalStore> local_;
  std::unique_ptr<SharedStore> shared_;
  QString localError_;  // the local database could not be opened: not tried again this run
  bool localWritable_ = true;  // false after a write failed: the rest of this run goes to the queue ...
  QString localWriteError_;    // ... for this reason
  QString sharedError_;  // the shared database could not be reached ...
  QElapsedTimer sharedDown_;  // ... this long ago
  QStringList said_;    // warnings already given this run
  // The entries recordLater() was given, in order: they pass to the pool's
  // thread under this lock (which ThreadSanitizer sees), not inside the
  // pool's task, which carries only this recorder.
  struct Later {
    Entry entry;
    std::function<void(const Outcome&)> done;
  };
  void recordNext();
  std::mutex laterMutex_;
  std::deque<Later> later_;
  std::unique_ptr<QThreadPool> pool_;
};

}  // namespace orva::record
