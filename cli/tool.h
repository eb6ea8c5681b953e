// The command line's handlers: one per command, each on the session of the
// run, or with --all on every horn at once through the job runner.
#pragma once

#include "cli/bus_command.h"
#include "cli/horn_jobs.h"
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

class Tool {
 public:
  Tool(HidController& controller, const QCommandLineParser& parser, Io& io);

  Session& session() { return session_; }
  // An update's firmware file, for the record.
  struct FileFacts {
    QString name, sha256;
    qint64 size = 0;
  };
  // Where the operations on horns are recorded; none: not recorded.
  void setRecorder(record::Recorder* recorder) { recorder_ = recorder; }

  // Each handler gets the command's words, the command's name first.
  int list(const QStringList& words);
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

  // Standard output; a failed write ends the command.
  void out(const QString& text);
  void scan();
  std::optional<QString> selectorOf(int entryIndex) const;
  // Scans, and gives every horn found a session of its own with its device
  // opened. Fails when there is none.
  std::vector<Horn> scanAll();
  // Runs job on every horn that can take commands, each in its own thread,
  // all at once (jobs::Runner).
  // Each horn's outcome is recorded as its job ends.
  void runAll(std::vector<Horn>& horns, const QString& operation, const Job& job, const FileFacts* file = nullptr);
  // Records one horn's operation as it ended; a record that the station
  // requires and that did not reach its place fails the outcome. Its
  // warning is said with the outcome. Safe from the jobs' threads.
  // A bus check in the record: the horn as it answered on USB (if it did),
  // the check's result.
  void noteBusCheck(HornOutcome horn, const BusCheckOutcome& checked, const HidDeviceInfo& where, qint64 milliseconds);
  void note(HornOutcome& outcome, const QString& operation, const HidDeviceInfo& horn, qint64 milliseconds,
            const FileFacts* file = nullptr);
  // The recorder's warnings so far, each on its own line, once.
  void sayRecordWarnings();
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
  std::mutex noteMutex_;
  QStringList recordWarnings_;
};

// The loader an update uses: --loader, or the first one found from the
// current directory on. Fails when there is none.
QString loaderOf(const QCommandLineParser& parser);

}  // namespace orva::cli
