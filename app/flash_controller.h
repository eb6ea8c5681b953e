// The window's firmware update: its preparation (the loader, the firmware,
// the question), the transfer's gauge and status texts, its cancel and how
// it ended.
#pragma once

#include "app/dialogs.h"
#include "base/result.h"
#include "ops/operations.h"
#include "record/entry.h"
#include "transfer/image.h"
#include "transfer/verified_update.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;
class QWidget;

namespace orva::app {

class TForm1;

// A file that was read but cannot be used is said in an error box; one that
// could not be read at all goes to the error dialog.
template <typename T>
std::optional<T> usable(Result<T> loaded, Dialogs& dialogs, QWidget* parent) {
  if (loaded) return std::move(loaded).value();
  if (loaded.error().fault() == Fault::Refused || loaded.error().fault() == Fault::TooLarge)
    dialogs.errorBox(parent, loaded.message());
  else dialogs.exceptionBox(parent, loaded.message());
  return std::nullopt;
}

// The gauge in the bottom status bar follows a transfer from the job's
// thread: every change is posted to the window's thread, in order. The
// status panel says how long it still takes, at the pace so far, and F1
// says it whole.
class TransferGauge : public UpdateObserver {
 public:
  // head: what runs, for the panel ("Updating with "); file: the file's
  // name; whole: the same for F1 ("Updating SIM0001 (01.00) with fw.bin").
  TransferGauge(TForm1* form, QString title, QString head, QString file, QString whole)
      : form_(form), title_(std::move(title)), head_(std::move(head)), file_(std::move(file)), whole_(std::move(whole)) {}
  void started(int maximum) override;
  void progress(int offset) override;
  void cancelling(int remaining) override;
  void waiting() override;

 private:
  void post(std::function<void()> call);
  // The panel: head, the file's name only when tail is given (the name is
  // then shortened to fit), tail; F1: detail.
  void tell(const QString& head, const std::optional<QString>& tail, const QString& detail);
  TForm1* form_;
  const QString title_, head_, file_, whole_;
  // On the job's thread only.
  int maximum_ = 0;
  QElapsedTimer clock_;
  qint64 toldAt_ = 0;
  bool cancelling_ = false;
};

class FlashController {
 public:
  // memoryFile: what the window remembers; empty: the user's settings.
  FlashController(TForm1& form, QString memoryFile);
  ~FlashController();

  // The operation under way is a firmware update.
  bool flashing() const { return flashing_; }
  // Finds the loader (or asks for it), asks for the firmware, checks both,
  // asks once whether to update the horn in use, and starts the flash.
  void prepare();
  // Asks once whether to cancel the flash, and cancels it safely if so.
  // True when it is being cancelled.
  bool askToCancel();
  // The window was closed during the flash: it closes once the flash ends.
  void closeWhenEnded() { closeAfterFlash_ = true; }

 private:
  friend class TransferGauge;
  // The flash: its start on the window's thread, the job on the runner, its
  // end back there with what became of it.
  void start(Image image);
  void finish(const ops::Outcome& outcome, record::Entry entry);
  // What the window remembers between runs: the loader picked when none
  // was found.
  QSettings* memory();
  QString chosenLoader();
  void rememberLoader(const QString& path);

  TForm1& form_;
  bool flashing_ = false;
  bool flashWaiting_ = false;     // the image and "Jump Loader" are out: the flash waits for the horn
  bool closeAfterFlash_ = false;  // the window was closed during the flash
  QString flashFile_;    // the firmware file of the flash under way
  QString flashLoader_;  // and its loader
  std::unique_ptr<QSettings> memory_;
  QString memoryFile_;  // empty: the user's settings
};

}  // namespace orva::app
