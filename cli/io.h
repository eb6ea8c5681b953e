// Where a run of the command line reads and writes: standard output and
// error and the service key. The program uses the process's own (StdIo);
// the tests run the command line in-process with a buffer of their own.
#pragma once

#include "base/result.h"

#include <QString>

#include <atomic>
#include <cstdio>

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
  // Something said on standard error could not be written (its reader went
  // away): the run cannot end as a whole success.
  virtual bool errLost() const { return false; }
  // The service key: from ORVA_SERVICE_KEY when it is set, otherwise typed
  // at a prompt when standard input is a terminal. Empty when none was given.
  virtual QString serviceKey() = 0;
};

// The process's standard streams, its terminal and its environment.
class StdIo : public Io {
 public:
  Status out(const QString& text) override;
  void err(const QString& text) override;
  bool errIsTerminal() const override;
  bool errLost() const override { return errLost_.load(); }
  QString serviceKey() override;

 private:
  std::atomic<bool> errLost_{false};
};

// "orva-usb: <message>" as one line, whatever the message holds.
void errorLine(Io& io, const QString& message);

// Text a command prints on standard output; a failed write throws, failing
// the command.
void print(Io& io, const QString& text);

}  // namespace orva::cli
