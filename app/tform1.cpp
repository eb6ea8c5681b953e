#include "app/tform1.h"

#include "app/history_window.h"
#include "app/support_bundle.h"
#include "app/tform2.h"
#include "base/result.h"
#include "commands/configure.h"
#include "commands/device_info.h"
#include "commands/one_way.h"
#include "jobs/runner.h"
#include "base/files.h"
#include "base/libraries.h"
#include "link/trace.h"
#include "record/recorder.h"
#include "transfer/image.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QTimer>

#include <exception>
#include <optional>

namespace orva::app {

const QString TForm1::kCaption = QStringLiteral("ORVA-Horn USB V1.00 (20201104)");
const ops::Ways TForm1::kWays{QStringLiteral("Recover (Ctrl+R)"), QStringLiteral("Refresh (F5)"),
                              QStringLiteral("the Device Address"), QStringLiteral("the BaudRate")};

namespace {

// Says no for the window's text fields when they are asked whether they
// want one of the window's shortcut keys: the shortcut then runs.
class ShortcutKeeper : public QObject {
 public:
  using QObject::QObject;
  QList<QKeySequence> keys;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const QKeySequence pressed(key->keyCombination());
      if (keys.contains(pressed)) {
        event->ignore();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

TForm1::TForm1(std::unique_ptr<HidController> controller, const Setup& setup, QWidget* parent)
    : QWidget(parent),
      hidCtl_(std::move(controller)),
      session_(*hidCtl_),
      roster_(*hidCtl_),
      chooser_(
          this, session_, [this] { return !busy_ && !flashing(); },
          [this](const DeviceEntry& horn) {
            log(QStringLiteral("Horn chosen => ") + horn.text);
            flashStory_.reset();  // the last flash was another horn's
            showScan();
          }),
      flash_(*this, setup.memoryFile),
      runner_(std::make_unique<jobs::Runner>(*hidCtl_)),
      dialogs_(setup.dialogs ? setup.dialogs : &defaultDialogs_) {
  session_.setLog([this](const QString& line) { log(line); });
  hidCtl_->watchForReports(thread());  // this thread never waits on a horn
  // The reports of the run are kept in memory for a support bundle, also
  // when they go to a trace file.
  if (!setup.trace) ownTrace_ = std::make_unique<Trace>();
  trace_ = setup.trace ? setup.trace : ownTrace_.get();
  trace_->keepInMemory();
  session_.setTrace(trace_);
  connect(hidCtl_.get(), &HidController::deviceChange, this, [this] { HidCtlDeviceChange(); });

  // The mark goes first: window managers shorten a long caption in its
  // middle, and the version at its end stays readable.
  setWindowTitle(setup.simulated ? QStringLiteral("[SIMULATED HORN] ") + kCaption : kCaption);
  simulated_ = setup.simulated;
  buildControls(this);
  connectControls();
  FormCreate();
}

TForm1::~TForm1() {
  // Never leave the horn in the middle of a transfer: a flash still running
  // ends safely, and the runner waits for it (every job's waits are bounded).
  if (busy_) cancel_.request();
  runner_.reset();
  // Records still being written are written; their answers to the window
  // are dropped with it.
  recorder_.reset();
}

void TForm1::setRecorder(std::unique_ptr<record::Recorder> recorder) {
  recorder_ = std::move(recorder);
  if (recorder_)
    for (const QString& problem : recorder_->settings().problems) log(QStringLiteral("Record => warning: ") + problem);
}


void TForm1::note(record::Entry entry) {
  if (!recorder_) return;
  const std::optional<ops::Operation> operation = ops::operationNamed(entry.operation);
  recorder_->recordLater(std::move(entry), [this, operation](const record::Recorder::Outcome& o) {
    if (o.warning.isEmpty() && o.required) return;
    QMetaObject::invokeMethod(
        this,
        [this, o, operation] {
          if (!o.warning.isEmpty()) log(QStringLiteral("Record => ") + o.warning);
          // Said in a box when the station requires the record, or the
          // first time it went wrong in this run.
          const QString text = !o.required ? ops::wentThroughBut(operation, o.required.error()).message() : o.warning;
          const QString said = text.left(1).toUpper() + text.mid(1) + QLatin1Char('.');
          dialogs_->errorBox(this, said);
        },
        Qt::QueuedConnection);
  });
}

void TForm1::connectControls() {
  connect(StatusBar1, &PanelStatusBar::drawPanel, this, &TForm1::StatusBar1DrawPanel);
  // The status text is cut to its panel: a click (or F1) shows it whole.
  connect(StatusBar2, &PanelStatusBar::panelClicked, this, [this](int index) {
    if (index == 0) showStatusDetail();
  });
  const auto wire = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
    connect(sender, signal, this, [this, handler] { (this->*handler)(); });
  };
  wire(SpeedButton1, &QPushButton::clicked, &TForm1::SpeedButton1Click);
  wire(SpeedButton2, &QPushButton::clicked, &TForm1::SpeedButton2Click);
  wire(SpeedButton4, &QPushButton::clicked, &TForm1::SpeedButton4Click);
  wire(SpeedButton6, &QPushButton::clicked, &TForm1::SpeedButton6Click);
  wire(SpeedButton7, &QPushButton::clicked, &TForm1::SpeedButton7Click);
  wire(SpeedButton3, &QPushButton::clicked, &TForm1::SpeedButton3Click);
  wire(SpeedButton8, &QPushButton::clicked, &TForm1::SpeedButton8Click);
  wire(CheckBox1, &QCheckBox::clicked, &TForm1::CheckBox1Click);
  wire(CheckBox2, &QCheckBox::clicked, &TForm1::CheckBox2Click);
  wire(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);

  // A text field asks first whether it wants a key for its own editing (on
  // X11 Ctrl+U and Ctrl+K delete a line's start and end): for the window's
  // own shortcuts the answer is no, wherever the focus is.
  auto* ownKeys = new ShortcutKeeper(this);
  const auto shortcut = [this, ownKeys](const QKeySequence& keys, const std::function<void()>& action) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, action);
    ownKeys->keys << keys;
  };
  // An editable box hands the question to its edit field itself.
  for (QLineEdit* field : findChildren<QLineEdit*>()) field->installEventFilter(ownKeys);
  for (QComboBox* box : findChildren<QComboBox*>()) box->installEventFilter(ownKeys);
  // Every action without a mouse (the buttons in use take the focus by
  // Tab): F5 refreshes, Ctrl+Return applies, Ctrl+K opens the key dialog,
  // Ctrl+U updates the firmware once the key has shown the button.
  shortcut(QKeySequence(Qt::Key_F1), [this] { showStatusDetail(); });
  shortcut(QKeySequence(Qt::Key_F5), [this] {
    if (SpeedButton2->isEnabled()) SpeedButton2->click();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] {
    if (SpeedButton4->isEnabled()) SpeedButton4->click();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_K), [this] { FormDblClick(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { recoverHorn(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { saveSupportBundle(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_U), [this] {
    if (SpeedButton8->isVisible()) SpeedButton8->click();
  });
  // A right click on the window's surface offers what the window is: its
  // version, the libraries it uses with their licences, and where their
  // texts are.
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_H), [this] { showHistory(); });
  auto* history = new QAction(QStringLiteral("History... (Ctrl+H)"), this);
  connect(history, &QAction::triggered, this, [this] { showHistory(); });
  addAction(history);
  auto* about = new QAction(QStringLiteral("About ORVA_USB..."), this);
  connect(about, &QAction::triggered, this, [this] {
    dialogs_->infoBox(this, librariesText(QStringLiteral("ORVA_USB ") + QCoreApplication::applicationVersion()).trimmed());
  });
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  // Enter in the address field applies, as the button would.
  connect(Edit1, &QLineEdit::returnPressed, this, [this] {
    if (SpeedButton4->isEnabled()) SpeedButton4->click();
  });
  Edit1->setFocus();
}

void TForm1::showHistory() {
  if (!recorder_) {
    dialogs_->infoBox(this, QStringLiteral("No record is kept (%1=off): there is no history to show.").arg(QLatin1String(record::kLocalVariable)));
    return;
  }
  if (!history_) {
    const record::Settings& settings = recorder_->settings();
    history_ = new HistoryWindow(settings.localPath, *dialogs_, this, settings.shared,
                                 settings.sharingMeant ? settings.sharedProblem : QString());
    // On the simulated horn its records are the ones a person looks for.
    if (simulated_) history_->simulated->setChecked(true);
  }
  history_->setHornSerial(session_.targetReady() ? ops::hornOf(session_).serialNumber : QString());
  history_->show();
  history_->raise();
  history_->activateWindow();
}

QStringList TForm1::logLines() const { return log_; }

void TForm1::log(const QString& line) {
  // The flash's job logs from its own thread: its lines come here in order.
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, line] { log(line); }, Qt::QueuedConnection);
    return;
  }
  log_ << line;
  if (memo1_) memo1_->appendPlainText(line);
}

// ---- window events ----

void TForm1::FormCreate() { StatusBar3->setPanelText(0, QStringLiteral("Modbus RTU: ")); }

void TForm1::FormActivate() {
  DirStr = QDir::toNativeSeparators(QDir::currentPath());
  log(QStringLiteral("DIR Str=>") + DirStr);
}

bool TForm1::event(QEvent* e) {
  // The window is shown active at start-up; the window manager's activation
  // may arrive later than the first scan, so showing counts as activating.
  // Only the first one of the run counts.
  if ((e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) && !activated_) {
    activated_ = true;
    FormActivate();
  }
  return QWidget::event(e);
}

void TForm1::mouseDoubleClickEvent(QMouseEvent* e) {
  // Only the window's own surface: a double click on a control that passed
  // the event on does not count.
  if (e->button() == Qt::LeftButton && !childAt(e->position().toPoint())) FormDblClick();
  QWidget::mouseDoubleClickEvent(e);
}

void TForm1::setKeyDialog(TForm2* dialog) {
  keyDialog_ = dialog;
  // The right key shows "Update F/W" for the rest of the run.
  connect(dialog, &TForm2::keyAccepted, SpeedButton8, [this] { SpeedButton8->setVisible(true); });
}

void TForm1::FormDblClick() {
  // The key dialog is made when first wanted: most runs never open it.
  if (!keyDialog_) setKeyDialog(new TForm2(this));
  dialogs_->showModal(keyDialog_);
}

void TForm1::StatusBar1DrawPanel(PanelStatusBar* bar, int index, const QRect& rect) {
  const QRect place(rect.left(), rect.top(), bar->panel(index).width - 1, rect.height());
  if (Gauge1->parentWidget() != bar) Gauge1->setParent(bar);
  if (Gauge1->geometry() != place) Gauge1->setGeometry(place);
  if (!Gauge1->isVisible()) Gauge1->setVisible(true);
}

// ---- discovery ----

void TForm1::HidCtlDeviceChange() {
  // A scan never interrupts a job: its end scans once, for every change
  // that came meanwhile.
  if (busy_) {
    changeHeld_ = true;
    return;
  }
  GetHidCtlDevice();
}

void TForm1::SpeedButton1Click() { GetHidCtlDevice(); }

void TForm1::GetHidCtlDevice() {
  session_.scan();
  chooser_.keepChosen();
  showScan();
}

void TForm1::saveSupportBundle() {
  // The trace is written by the job under way: the bundle waits for its end.
  if (busy_) return;
  BundleSources from;
  from.controller = hidCtl_.get();
  from.session = &session_;
  from.shown = shown_;
  from.statusDetail = statusDetail_;
  from.recorder = recorder_.get();
  from.trace = trace_;
  from.log = [this](const QString& line) { log(line); };
  saveBundle(this, *dialogs_, from);
}

bool TForm1::runOnHorn(Work work, Done done) {
  if (busy_ || !session_.targetReady()) return false;
  // The job's own session, for the horn in use: the window's session and
  // its list stay here, untouched until the job has ended.
  auto horn = std::make_shared<Session>(*hidCtl_);
  horn->setLog([this](const QString& line) { log(line); });
  horn->setTrace(session_.trace());
  horn->adopt(*session_.selectedEntry());
  // The chooser marks the horn under way, then with what its job came to.
  const HidDeviceInfo marked = ops::hornOf(session_);
  chooser_.mark(marked, HornChooser::Mark::Busy);
  busy_ = true;
  cancel_.reset();
  focusBeforeJob_ = focusWidget();
  updateControls();
  auto outcome = std::make_shared<ops::Outcome>();
  runner_->start([work = std::move(work), job = horn.get(), outcome] { *outcome = work(*job); },
                 [this, horn, outcome, marked, done = std::move(done)]() mutable {
                   busy_ = false;
                   chooser_.mark(marked, outcome->ok() ? HornChooser::Mark::Done : HornChooser::Mark::Failed,
                                 outcome->ok() ? outcome->result : outcome->result + QStringLiteral(", ") + outcome->error());
                   done(std::move(*outcome));
                   jobEnded();
                 });
  return true;
}

void TForm1::jobEnded() {
  updateControls();
  // A control that lost the keyboard while it was off gets it back.
  if (focusBeforeJob_ && focusBeforeJob_->isEnabled() && focusWidget() != focusBeforeJob_) focusBeforeJob_->setFocus();
  focusBeforeJob_.clear();
  if (changeHeld_ && !busy_) {
    changeHeld_ = false;
    GetHidCtlDevice();
  }
}

// ---- device information ----

void TForm1::Timer1Timer() {
  Timer1->stop();
  if (flashing()) return;  // the flash's end scans and asks again
  if (busy_) {
    Timer1->start();  // asked once the job under way has ended
    return;
  }
  GetDeviceInfomation();
}

void TForm1::SpeedButton2Click() {
  StatusBar3->setPanelText(1, QString());
  StatusBar2->setPanelText(1, QString());
  GetDeviceInfomation();
}

void TForm1::GetDeviceInfomation() {
  const HidDeviceInfo horn = ops::hornOf(session_);
  runOnHorn([](Session& s) { return ops::info(s, kWays); },
            [this, horn](ops::Outcome o) {
              showAnswer(o);
              if (o.answer != InformationReply::Outcome::NoTarget) note(ops::entryOf(o, ops::Operation::Info, horn));
            });
}

void TForm1::recoverHorn() {
  if (busy_ || flashing() || !session_.targetReady()) return;
  if (!dialogs_->question(this, QStringLiteral("Recover"), QStringLiteral("Send zero reports until the horn answers again?\n\nA horn left in the "
                                               "middle of a firmware transfer takes them as the rest of it and keeps "
                                               "its firmware. Keep it plugged in meanwhile.")))
    return;
  StatusBar2->setPanelText(0, QStringLiteral("Recovering the horn..."));
  const HidDeviceInfo horn = ops::hornOf(session_);
  runOnHorn([](Session& s) { return ops::recover(s, kWays); },
            [this, horn](ops::Outcome o) {
              note(ops::entryOf(o, ops::Operation::Recover, horn));
              StatusBar2->setPanelText(0, QStringLiteral("Get Device") + chooser_.whichHorn());
              showAnswer(o);
              setStatusDetail(o.sentence, o.ok() ? Severity::Note : Severity::Error);
              if (o.ok()) dialogs_->infoBox(this, o.sentence);
              else dialogs_->errorBox(this, o.sentence);
            });
}

// ---- Modbus RTU configuration ----

void TForm1::SpeedButton4Click() {
  if (busy_ || !session_.targetReady()) return;
  const Result<Configuration> values = configurationOf(
      {Edit1->text(), ComboBox1->currentText(), ComboBox2->currentText(), ComboBox4->currentText()});
  if (!values) {
    dialogs_->errorBox(this, values.message());
    return;
  }
  // The box takes any rate; one off its list is asked for once, so that a
  // typo does not leave the horn deaf on its line.
  if (!baudRateListed(values->baudRate) &&
      !dialogs_->question(this, QStringLiteral("Apply"), baudRateOffListText(values->baudRate) +
                                    QStringLiteral(".\n\nSet %1 baud all the same?").arg(values->baudRate)))
    return;
  ops::SetRequest request;
  request.address = request.baud = request.parity = request.stop = true;
  request.values = *values;
  request.held = shown_;
  const HidDeviceInfo horn = ops::hornOf(session_);
  runOnHorn([request](Session& s) { return ops::set(s, request, kWays); },
            [this, horn](ops::Outcome o) {
              if (o.answer != InformationReply::Outcome::Horn) shown_.reset();
              showAnswer(o);  // what the horn now holds, or that it went silent
              if (o.fault() == Fault::NoTarget && !o.ok()) return;  // gone before anything was sent
              note(ops::entryOf(o, ops::Operation::Set, horn));
              if (!o.ok()) dialogs_->errorBox(this, o.sentence);
            });
}

// ---- channel switches and loader ----

// Their controls are never shown; what they send is not confirmed, but it
// is recorded, with whether it went out.
void TForm1::sendCommand(ops::Operation operation, const QString& detail, Work command) {
  const HidDeviceInfo horn = ops::hornOf(session_);
  runOnHorn(std::move(command), [this, operation, detail, horn](ops::Outcome o) {
    ops::Noted more;
    more.detail = detail;
    note(ops::entryOf(o, operation, horn, more));
  });
}

void TForm1::CheckBox1Click() {
  const bool on = CheckBox1->isChecked();
  sendCommand(ops::Operation::Channel, QStringLiteral("channel 0 %1").arg(on ? "on" : "off"),
              [on](Session& s) { return ops::channel(s, 0, on); });
}
void TForm1::CheckBox2Click() {
  const bool on = CheckBox2->isChecked();
  sendCommand(ops::Operation::Channel, QStringLiteral("channel 1 %1").arg(on ? "on" : "off"),
              [on](Session& s) { return ops::channel(s, 1, on); });
}
void TForm1::SpeedButton6Click() {
  sendCommand(ops::Operation::Loader, QStringLiteral("call"), [](Session& s) { return ops::loader(s, false); });
}
void TForm1::SpeedButton7Click() {
  sendCommand(ops::Operation::Loader, QStringLiteral("jump"), [](Session& s) { return ops::loader(s, true); });
}

// ---- block transfer and firmware update ----

bool TForm1::HID_send_file(std::span<const std::uint8_t> image, const QString& path) {
  if (busy_ || !session_.targetReady()) return false;
  const HidDeviceInfo horn = ops::hornOf(session_);
  const ops::FileFacts facts = ops::factsOf(QFileInfo(path).fileName(), image);
  ops::Noted more;
  more.file = &facts;
  // Kept as pending before the first report, completed as it ends.
  record::Entry pending = ops::pendingEntry(ops::Operation::Send, horn, more);
  if (recorder_) {
    const record::Recorder::Outcome kept = recorder_->begin(pending);
    if (!kept.warning.isEmpty()) log(QStringLiteral("Record => ") + kept.warning);
  }
  auto bytes = std::make_shared<const Image>(image.begin(), image.end());
  const QString name = QFileInfo(path).fileName();
  auto gauge = std::make_shared<TransferGauge>(this, QStringLiteral("Send Bin File"), QStringLiteral("Sending "), name,
                                               QStringLiteral("Sending %1 to %2").arg(name, chooser_.hornName()));
  return runOnHorn([this, bytes, gauge](Session& s) { return ops::send(s, *bytes, kWays, gauge.get(), &cancel_); },
                   [this, horn, facts, uuid = pending.uuid](ops::Outcome o) {
                     ops::Noted done;
                     done.file = &facts;
                     done.uuid = uuid;
                     note(ops::entryOf(o, ops::Operation::Send, horn, done));
                     if (!o.warning.isEmpty()) log(QStringLiteral("warning: ") + o.warning);
                     if (!o.ok() && o.fault() != Fault::NoTarget) dialogs_->errorBox(this, o.sentence);
                   });
}

void TForm1::SpeedButton3Click() {
  if (busy_ || !session_.found()) return;
  const QString path = dialogs_->openFile(this);  // any file, as it is
  if (path.isEmpty()) return;
  const std::optional<Image> file = usable(loadSendFile(session_, path), *dialogs_, this);
  if (!file) return;
  HID_send_file(*file, path);
}

void TForm1::SpeedButton8Click() {
  // During a flash the button cancels it.
  if (flashing()) {
    askToCancelFlash();
    return;
  }
  if (busy_ || !session_.found()) return;
  DirStr = QDir::toNativeSeparators(QDir::currentPath());
  log(QStringLiteral("DIR Str=>") + DirStr);
  flash_.prepare();
}

bool TForm1::askToCancelFlash() { return flash_.askToCancel(); }

void TForm1::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && flashing()) {
    askToCancelFlash();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TForm1::closeEvent(QCloseEvent* e) {
  if (!flashing()) return QWidget::closeEvent(e);
  // Closing during a flash is a cancel: the window goes once the horn's
  // transfer has ended safely.
  e->ignore();
  if (askToCancelFlash()) flash_.closeWhenEnded();
}

}  // namespace orva::app
