// The main window. Its handlers keep their designer names; every operation
// on the horn runs as a job off this thread (ops/, jobs/), and the window
// presents its outcome.
#pragma once

#include "app/dialogs.h"
#include "app/flash_controller.h"
#include "app/horn_chooser.h"
#include "app/status_widgets.h"
#include "app/window_layout.h"
#include "base/cancel.h"
#include "link/roster.h"
#include "link/session.h"
#include "ops/operations.h"
#include "record/entry.h"
#include "transfer/block_transfer.h"
#include "transfer/image.h"
#include "transfer/verified_update.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QComboBox;
class QListWidget;
class QPlainTextEdit;

namespace orva {
class Trace;
namespace record {
class Recorder;
}
namespace jobs {
class Runner;
}
}

namespace orva::app {

class HistoryWindow;

class TForm2;

class TForm1 : public QWidget, public WindowControls {
  Q_OBJECT
 public:
  struct Setup {
    bool simulated = false;      // says so in the caption
    Trace* trace = nullptr;      // wire trace, if any
    Dialogs* dialogs = nullptr;  // null: the real dialogs
    QString memoryFile;          // what the window remembers; empty: the user's settings
  };

  static const QString kCaption;

  TForm1(std::unique_ptr<HidController> controller, const Setup& setup, QWidget* parent = nullptr);
  ~TForm1() override;

  Session& session() { return session_; }
  HidController& HidCtl() { return *hidCtl_; }
  void setKeyDialog(TForm2* dialog);
  // Where the operations on the horn are recorded; none: not recorded.
  void setRecorder(std::unique_ptr<record::Recorder> recorder);
  QStringList logLines() const;

  // The controls, by their designer names, come from WindowControls
  // (app/window_layout.h). These two are hidden all their life: made only
  // when asked for, then kept current.
  QPlainTextEdit* Memo1();
  QListWidget* DeviceList();

  // Event handlers.
  void FormCreate();
  void FormActivate();
  void FormDblClick();
  void StatusBar1DrawPanel(PanelStatusBar* bar, int index, const QRect& rect);
  void HidCtlDeviceChange();
  void SpeedButton1Click();
  void Timer1Timer();
  void SpeedButton2Click();
  void SpeedButton4Click();
  void CheckBox1Click();
  void CheckBox2Click();
  void SpeedButton6Click();
  void SpeedButton7Click();
  void SpeedButton3Click();
  void SpeedButton8Click();

  // Helpers.
  void GetHidCtlDevice();
  // Asks the horn in use for its information as a job off this thread: it
  // returns at once, and the answer is shown when it comes.
  void GetDeviceInfomation();
  // Zero reports until a horn left in the middle of a transfer answers
  // again (Ctrl+R), asked once.
  void recoverHorn();
  // Saves a support bundle (Ctrl+Shift+S, or the full-text box's button).
  void saveSupportBundle();
  // The History window (Ctrl+H), made when first asked for.
  void showHistory();
  HistoryWindow* historyWindow() const { return history_; }
  // With several horns: the list to choose the horn in use from (hidden
  // with one), filled after each scan.
  QComboBox* hornChooser() { return chooser_.box(); }
  // The fields take the settings the horn answered with.
  void FormReflash(const ops::HornState& horn);
  // Transfers the image (of the file at path) with the gauge following,
  // and records it; the user is told when it did not complete. False when
  // no horn could take it.
  bool HID_send_file(std::span<const std::uint8_t> image, const QString& path);
  void log(const QString& line);

  // An operation on the horn is under way: it runs off this thread, and the
  // window keeps answering; every control that could start device traffic
  // is off, and device changes wait for its end, then settle into one scan.
  bool busy() const { return busy_; }
  // The operation under way is a firmware update.
  bool flashing() const { return flash_.flashing(); }
  // Asks once whether to cancel the flash, and cancels it safely if so.
  // True when it is being cancelled.
  bool askToCancelFlash();

 protected:
  bool event(QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class FlashController;
  friend class TransferGauge;
  // The window's own ways, for the sentences that tell a person what to do
  // next: its keys and fields.
  static const ops::Ways kWays;

  // Connects the controls to their handlers, and the window's shortcut keys.
  void connectControls();
  // Fills DeviceList with the entries of the last scan.
  void listDevices();
  // The settings on screen are the horn's as it answers now; otherwise
  // (gone, silent) they are greyed.
  void setSettingsCurrent(bool current);
  // What may be used now: the settings when current and no flash runs,
  // Refresh when no flash runs; the update button's caption.
  void updateControls();
  // What the status bar has to say in full (why a horn cannot be used, what
  // to do, how far a flash is): its tooltip, and shown whole by a click on
  // it or F1, in a box of its severity under title (by default "Error!" for
  // an error, "ORVA_USB" otherwise).
  void setStatusDetail(const QString& detail, Severity severity = Severity::Error, const QString& title = {});
  // The last flash's story goes before what the status bar says now, until
  // the next flash or another horn is chosen.
  struct Story {
    QString title, text;
    Severity severity = Severity::Note;
  };
  Story statusStory() const;
  // The status bar's tooltip and cursor for what statusStory() tells.
  void showStatusTooltip();
  void showStatusDetail();
  // The text of the flash's status panel: head, the file's name (shortened
  // in its middle when it must be) and tail, fitted to the panel.
  QString statusFitted(const QString& head, const QString& name, const QString& tail) const;
  // Runs work as a job with a session of its own for the horn in use; done
  // gets its outcome back on this thread. False (and nothing runs) when
  // another job runs or no horn can take commands.
  using Work = std::function<ops::Outcome(Session& horn)>;
  using Done = std::function<void(ops::Outcome outcome)>;
  bool runOnHorn(Work work, Done done);
  // The job has ended: the controls come back, held device changes scan.
  void jobEnded();
  // Shows how the horn answered its last information request.
  void showAnswer(const ops::Outcome& outcome);
  // The record of an operation on the horn in use: written off this thread;
  // its warning comes back to the log, and once in a box.
  void note(record::Entry entry);
  // Sends a command that gets no answer (a channel switch, "Call Loader")
  // and records it, with whether it went out.
  void sendCommand(ops::Operation operation, const QString& detail, Work command);

  // Declared in this order so that the session, which holds the opened
  // devices, goes before the controller shuts the HID library down.
  std::unique_ptr<HidController> hidCtl_;
  Session session_;
  Roster roster_;
  HornChooser chooser_;
  Cancel cancel_;
  bool busy_ = false;
  bool changeHeld_ = false;       // a device change came during a job
  QPointer<QWidget> focusBeforeJob_;  // given back when the job ends
  std::optional<ops::HornState> shown_;  // the horn's settings on screen, as it last answered
  bool settingsCurrent_ = true;   // the settings on screen are the horn's as it answers now
  QString statusDetail_;
  // The firmware update, and what the window remembers for it.
  FlashController flash_;
  std::unique_ptr<Trace> ownTrace_;  // without --trace: the reports in memory only
  Trace* trace_ = nullptr;           // the run's trace, kept in memory too
  void showScan();
  Severity statusSeverity_ = Severity::Error;
  QString statusTitle_;
  std::optional<Story> flashStory_;
  // The horn whose answer the settings and status bars show, by its path.
  QString answeredPath_;
  // Declared after the session and reset first: it waits for the job still
  // running (every operation on the horn is one; its waits are bounded)
  // before the session goes.
  std::unique_ptr<jobs::Runner> runner_;
  // Reset after the runner: the records still being written are written.
  std::unique_ptr<record::Recorder> recorder_;
  HistoryWindow* history_ = nullptr;
  bool simulated_ = false;  // the simulated horn: its records are the ones to show
  Dialogs defaultDialogs_;
  Dialogs* dialogs_;
  TForm2* keyDialog_ = nullptr;  // made at the first double click when not given
  QPlainTextEdit* memo1_ = nullptr;
  QListWidget* deviceList_ = nullptr;
  QStringList log_;
  bool activated_ = false;
  QString DirStr;  // the current directory, where the loader is looked for first
};

}  // namespace orva::app
