// The command line's handlers: one per command, each on the session of the
// run, or with --all on every horn at once through the job runner.
#pragma once

#include "cli/bus_command.h"
#include "cli/outcomes.h"
#include "cli/io.h"
#include "link/session.h"
#include "record/recorder.h"

#include <QCommandLineParser>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orva::cli {

using ops::FileFacts;
using ops::Noted;

class Tool {
 public:
  Tool(HidController& controller, const QCommandLineParser& parser, Io& io);

  Session& session() { return session_; }
  using FileFacts = cli::FileFacts;
  using Noted = cli::Noted;
  // Where the operations on horns are recorded; none: not recorded.
  void setRecorder(record::Recorder* recorder) { recorder_ = recorder; }

  // Each handler gets the command's words, the command's name first.
  int list(const QStringList& words);
  // A support bundle in FILE (ops/support.h).
  int report(const QStringList& words);
  int info(const QStringList& words);
  int set(const QStringList& words);
  int update(const QStringList& words);
  int send(const QStringList& words);
  int recover(const QStringList& words);
  int channel(const QStringList& words);
  int loader(const QStringList& words);
  int wait(const QStringList& words);
  int bus(const QStringList& words);
  int history(const QStringList& words);
  int sync(const QStringList& words);

 private:
  // history --html FILE: the report instead of the records.
  int historyReport(const record::Filter& filter, bool shared, const QString& path);
  // One horn of --all.
  struct Horn {
    QString selector;
    QString path;
    QString serial;  // its USB serial number, if it has one
    HidDeviceInfo info;
    HornIdentity identity;
    std::unique_ptr<Session> session;  // null when the horn cannot take commands
    HornOutcome outcome;
  };
  using Job = std::function<HornOutcome(Horn& horn, int index)>;

  // Standard output: fails when the text could not be written whole.
  [[nodiscard]] Status out(const QString& text);
  Status scan();
  std::optional<QString> selectorOf(int entryIndex) const;
  // Scans, and gives every horn found a session of its own with its device
  // opened. Fails when there is none.
  Result<std::vector<Horn>> scanAll();
  // Runs job on every horn that can take commands, each in its own thread,
  // all at once (jobs::Runner).
  // Each horn's outcome is noted for the record as its job ends; with
  // pending, each horn's record is kept as pending before its job starts.
  void runAll(std::vector<Horn>& horns, ops::Operation operation, const Job& job, const Noted& more = {},
              bool pending = false);
  // Notes one horn's operation as it ended, for the record written after
  // the output (settleRecords): the horns never wait on each other's
  // records, nor the output on any. Safe from the jobs' threads.
  void note(const HornOutcome& outcome, ops::Operation operation, const HidDeviceInfo& horn, const Noted& more = {});
  // Keeps a pending record before a transfer's first report, so that a run
  // killed in its middle still leaves one: its uuid, for the note that
  // completes it (empty without a record). pending, when given, receives
  // the entry as it was kept, for amendPending.
  QString begin(ops::Operation operation, const HidDeviceInfo& horn, const Noted& more = {},
                record::Entry* pending = nullptr);
  // The same for several horns at once, kept together: their uuids, in order.
  QStringList begin(ops::Operation operation, const std::vector<HidDeviceInfo>& horns, const Noted& more);
  // Says a pending record's warning now, or with required leaves it for
  // settleRecords.
  void sayBegun(const record::Recorder::Outcome& kept);
  // Keeps that pending record again with what became known since it was
  // kept (a file's SHA-256, worked out while the transfer runs). Safe from
  // any thread; a warning waits for settleRecords.
  void amendPending(record::Entry pending);
  // A bus check in the record: the horn as it answered on USB (if it did),
  // the check's result.
  void noteBusCheck(HornOutcome horn, const BusCheckOutcome& checked, const HidDeviceInfo& where, qint64 milliseconds);
  // Writes the records noted (Ctrl-C meanwhile keeps them here, unsent) and
  // says their warnings, each once. Fails when the station requires the
  // record and it was not kept: "the update went through, but ...".
  // outer: a cancel already asked for while the output went out.
  // failureShown: the caller shows the failure returned, whose line then
  // says what the record's own warning would (one line, not two).
  Status settleRecords(const Cancel* outer = nullptr, bool failureShown = false);
  // The command's failure before it reached an operation on a horn that it
  // did reach for (in use, cannot be opened): recorded, then returned.
  Error recorded(const Error& error, const HidDeviceInfo& horn);
  // Prints the horns' outcomes (the summary table or {"horns": [...]}),
  // their warnings and errors; returns the worst status.
  int reportAll(const std::vector<Horn>& horns, const QStringList& columns);
  // A single horn's outcome: prints it, then fails when it failed.
  int reportOne(const HornOutcome& outcome);

  HidController& controller_;
  Session session_;
  const QCommandLineParser& parser_;
  Io& io_;
  Cancel cancel_;  // asked for by SIGINT and SIGTERM while a transfer runs
  bool json_;
  bool all_;
  record::Recorder* recorder_ = nullptr;
  std::optional<ops::Operation> recordedAs_;  // what the command records, once it reaches for a horn
  std::mutex noteMutex_;
  std::vector<std::pair<ops::Operation, record::Entry>> noted_;  // operation, entry
  QStringList begun_;  // warnings of pending records, left to settleRecords with required
};

// The loader an update uses: --loader, or the first one found from the
// current directory on. Fails when there is none.
Result<QString> loaderOf(const QCommandLineParser& parser);

// --timeout S: seconds, 0 to 86400; fallback when not given.
double secondsOf(const QCommandLineParser& parser, double fallback);

// An option given with an empty value: "--station needs a value".
QString needsValueText(const QString& option);

}  // namespace orva::cli
