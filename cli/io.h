// Where a run of the command line reads and writes: standard output and
// error and the service key. The program uses the process's own (StdIo);
// the tests run the command line in-process with a buffer of their own.
#pragma once

#include "base/result.h"

#include <QString>

#include <atomic>
#include <cstdio>
#include <optional>

namespace orva::cli {

class Io {
 public:
  virtual ~Io() = default;
  // Standard output: fails when the text could not be written whole.
  virtual Status out(const QString& text) = 0;
  // Standard error, as it stands (progress bars, the lines of errorLine).
  virtual void err(const QString& text) = 0;
  // Standard error is a terminal: progress is drawn there.
  virtual bool errIsTerminal() const = 0;
  // The terminal's width in columns as it is now (it may change while a bar
  // is drawn); 80 when it cannot be told.
  virtual int errColumns() const { return 80; }
  // Its height in rows; 24 when it cannot be told.
  virtual int errRows() const { return 24; }
  // Something said on standard error could not be written (its reader went
  // away): the run cannot end as a whole success.
  virtual bool errLost() const { return false; }
  // The service key: from ORVA_SERVICE_KEY when it is set, otherwise typed
  // at a prompt when standard input is a terminal. Empty when none was given.
  virtual QString serviceKey() = 0;

  // Something reached standard output (print).
  bool printed() const { return printed_; }
  void markPrinted() { printed_ = true; }
  // The failure the command ended with, once failure() said it.
  const std::optional<Error>& failed() const { return failed_; }
  void noteFailure(const Error& error) { failed_ = error; }

 private:
  bool printed_ = false;
  std::optional<Error> failed_;
};

// The process's standard streams, its terminal and its environment.
class StdIo : public Io {
 public:
  Status out(const QString& text) override;
  void err(const QString& text) override;
  bool errIsTerminal() const override;
  int errColumns() const override;
  int errRows() const override;
  bool errLost() const override { return errLost_.load(); }
  QString serviceKey() override;

 private:
  std::atomic<bool> errLost_{false};
};

// "orva-usb: <message>" as one line, whatever the message holds, starting
// with a small letter and without a full stop at its end.
void errorLine(Io& io, const QString& message);

// Text a command prints on standard output. Fails when it could not be
// written whole: "cannot write to standard output: <reason>".
[[nodiscard]] Status print(Io& io, const QString& text);

// A command's failure: kept for finish(), which says it as the run's last
// line. Returns the exit status it ends with.
int failure(Io& io, const Error& error);

// The end of a run: the failure's line on standard error; and under --json,
// when the command failed and printed no object of its own,
// {"error": {"fault": ..., "message": ..., "exit": N}} on standard output.
// Returns the status.
int finish(Io& io, bool json, int status);

}  // namespace orva::cli
