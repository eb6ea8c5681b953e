#include "app/tform1.h"

#include "app/tform2.h"
#include "base/archive.h"
#include "base/result.h"
#include "commands/configure.h"
#include "commands/device_info.h"
#include "commands/one_way.h"
#include "jobs/runner.h"
#include "base/files.h"
#include "base/libraries.h"
#include "link/trace.h"
#include "ops/support.h"
#include "record/local_store.h"
#include "record/recorder.h"
#include "transfer/image.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QJsonObject>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QThread>
#include <QTimer>

#include <exception>
#include <optional>

namespace orva::app {

const QString TForm1::kCaption = QStringLiteral("ORVA-Horn USB V1.00 (20201104)");

namespace {

// How the window recovers a silent horn, for the sentence that says so.
const QString kRecoverInWindow = QStringLiteral("Recover (Ctrl+R)");
// How the window asks the horn for its version, for the sentences that say so.
const QString kRefreshInWindow = QStringLiteral("Refresh (F5)");
// The caption of everything the firmware update asks and tells.
const QString kUpdateTitle = QStringLiteral("Update F/W");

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

QFont makeFont(const QString& family, int pixels, bool bold = false, bool italic = false) {
  QFont f(family);
  f.setPixelSize(pixels);
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

// The designed colour on a light desktop theme; on a dark one the same hue,
// light enough to read.
void setColor(QWidget* widget, const QColor& color) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, readableOn(color, p.color(QPalette::Window)));
  widget->setPalette(p);
}

QLabel* label(QWidget* parent, const QString& text, int x, int y, const QFont& f) {
  auto* l = new QLabel(text, parent);
  l->setFont(f);
  l->move(x, y);
  if (!text.isEmpty()) l->adjustSize();  // an empty label needs no font yet
  return l;
}

// The window's fonts, each made once and shared by the controls that show it.
struct Fonts {
  QFont form = makeFont(QStringLiteral("MS Sans Serif"), 11);
  QFont title = makeFont(QStringLiteral("Arial Black"), 19, true, true);
  QFont group = makeFont(QStringLiteral("Arial"), 16, true);
  QFont label = makeFont(QStringLiteral("Arial"), 13, true);
  QFont field = makeFont(QStringLiteral("Arial"), 12);
  QFont button = makeFont(QStringLiteral("Arial"), 12, true);
};

const Fonts& fonts() {
  static const Fonts made;
  return made;
}

QComboBox* combo(QWidget* parent, const QStringList& items, const QString& text, const QRect& geometry) {
  auto* c = new QComboBox(parent);  // in its parent's font, Arial 12 px
  c->setGeometry(geometry);
  // Editable through a line edit of its own: setEditable(true) would also
  // build the drop-down list now, which the box otherwise makes when it is
  // first opened.
  auto* edit = new QLineEdit(c);
  edit->setPalette(c->palette());
  c->setLineEdit(edit);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->addItems(items);
  c->setCurrentIndex(-1);
  c->setEditText(text);
  return c;
}

// Speed buttons take no keyboard focus, but for those a person uses (see
// buildControls).
QPushButton* speedButton(QWidget* parent, const QString& text, const QRect& geometry, bool boldArial) {
  auto* b = new QPushButton(text, parent);
  b->setFocusPolicy(Qt::NoFocus);
  b->setGeometry(geometry);
  if (boldArial) b->setFont(fonts().button);
  return b;
}

}  // namespace

TForm1::TForm1(std::unique_ptr<HidController> controller, const Setup& setup, QWidget* parent)
    : QWidget(parent),
      hidCtl_(std::move(controller)),
      session_(*hidCtl_),
      roster_(*hidCtl_),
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
  memoryFile_ = setup.memoryFile;
  connect(hidCtl_.get(), &HidController::deviceChange, this, [this] { guarded([this] { HidCtlDeviceChange(); }); });

  // The mark goes first: window managers shorten a long caption in its
  // middle, and the version at its end stays readable.
  setWindowTitle(setup.simulated ? QStringLiteral("[SIMULATED HORN] ") + kCaption : kCaption);
  buildControls();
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
  recorder_->recordLater(std::move(entry), [this](const record::Recorder::Outcome& o) {
    if (o.warning.isEmpty() && o.required) return;
    QMetaObject::invokeMethod(
        this,
        [this, o] {
          if (!o.warning.isEmpty()) log(QStringLiteral("Record => ") + o.warning);
          // Said in a box when the station requires the record, or the
          // first time it went wrong in this run.
          const QString said = !o.required ? QStringLiteral("The operation went through, but %1.").arg(o.required.message())
                                           : o.warning.left(1).toUpper() + o.warning.mid(1) + QLatin1Char('.');
          dialogs_->errorBox(this, said);
        },
        Qt::QueuedConnection);
  });
}

void TForm1::buildControls() {
  setFont(fonts().form);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Base));  // the system window colour
  setPalette(pal);
  // A fixed single border: the window keeps its designed size.
  setFixedSize(343, 381);

  Label1 = label(this, QString(), 16, 0, fonts().title);
  Label1->resize(6, 27);
  setColor(Label1, Qt::blue);

  Panel1 = new QFrame(this);
  Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
  Panel1->setLineWidth(1);
  Panel1->setGeometry(8, 53, 329, 167);
  // The fields' font, which the edit field and the combo boxes take from the
  // panel as they are made: set on a combo box afterwards, a font change
  // makes it build its drop-down list at once. The panel itself shows no text.
  Panel1->setFont(fonts().field);

  const QFont& labelFont = fonts().label;
  Label7 = label(Panel1, QStringLiteral("Modbus RTU Config"), 8, 10, fonts().group);
  setColor(Label7, QColor(0, 0, 128));
  Label2 = label(Panel1, QStringLiteral("Device Address:"), 16, 48, labelFont);
  Edit1 = new QLineEdit(QStringLiteral("1"), Panel1);
  Edit1->setGeometry(123, 47, 40, 21);
  Label3 = label(Panel1, QStringLiteral("BaudRate:"), 16, 77, labelFont);
  QStringList rates;
  for (const std::int32_t rate : protocol::kBaudRates) rates << QString::number(rate);
  ComboBox1 = combo(Panel1, rates, QStringLiteral("115200"), QRect(90, 74, 73, 23));
  Label4 = label(Panel1, QStringLiteral("Parity:"), 16, 107, labelFont);
  ComboBox2 = combo(Panel1, {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd")},
                    QStringLiteral("None"), QRect(90, 104, 73, 23));
  Label5 = label(Panel1, QStringLiteral("Data bit:"), 179, 48, labelFont);
  ComboBox3 = combo(Panel1, {QStringLiteral("8")}, QStringLiteral("8"), QRect(245, 45, 47, 23));
  Label6 = label(Panel1, QStringLiteral("Stop bit:"), 179, 77, labelFont);
  ComboBox4 = combo(Panel1, {QStringLiteral("1"), QStringLiteral("2")}, QStringLiteral("1"), QRect(245, 74, 47, 23));
  SpeedButton4 = speedButton(Panel1, QStringLiteral("Apply"), QRect(224, 120, 94, 30), true);

  SpeedButton2 = speedButton(this, QStringLiteral("Refresh"), QRect(232, 246, 95, 33), true);
  SpeedButton8 = speedButton(this, QStringLiteral("Update F/W"), QRect(25, 246, 89, 33), true);
  SpeedButton8->setVisible(false);

  Gauge1 = new PercentGauge(this);
  Gauge1->setGeometry(164, 285, 100, 17);
  Gauge1->setProgress(0);

  StatusBar3 = new PanelStatusBar({{82, {}, false}, {80, {}, false}}, this);
  StatusBar3->setGeometry(0, 324, 343, 19);
  StatusBar2 = new PanelStatusBar({{240, {}, false}, {200, {}, false}}, this);
  StatusBar2->setGeometry(0, 343, 343, 19);
  StatusBar1 = new PanelStatusBar({{350, {}, true}}, this);
  StatusBar1->setGeometry(0, 362, 343, 19);
  connect(StatusBar1, &PanelStatusBar::drawPanel, this, &TForm1::StatusBar1DrawPanel);
  // The status text is cut to its panel: a click (or F1) shows it whole.
  connect(StatusBar2, &PanelStatusBar::panelClicked, this, [this](int index) {
    if (index == 0) showStatusDetail();
  });

  // Controls that exist but are never enabled or shown.
  SpeedButton1 = speedButton(this, QStringLiteral("Scan Device"), QRect(356, 13, 89, 30), false);
  SpeedButton3 = speedButton(this, QStringLiteral("Send Bin File"), QRect(356, 88, 89, 33), false);
  SpeedButton6 = speedButton(this, QStringLiteral("Call Loader"), QRect(464, 13, 89, 30), false);
  SpeedButton7 = speedButton(this, QStringLiteral("Jump Loader"), QRect(464, 162, 89, 33), false);
  for (QPushButton* b : {SpeedButton1, SpeedButton3, SpeedButton6, SpeedButton7}) b->setEnabled(false);
  CheckBox1 = new QCheckBox(QStringLiteral("LT0"), this);
  CheckBox2 = new QCheckBox(QStringLiteral("LT1"), this);
  CheckBox1->setGeometry(196, 186, 49, 17);
  CheckBox2->setGeometry(251, 186, 49, 17);
  for (QCheckBox* c : {CheckBox1, CheckBox2}) {
    c->setLayoutDirection(Qt::RightToLeft);  // caption on the left
    c->setVisible(false);
  }
  const auto wire = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
    connect(sender, signal, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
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

  Timer1 = new QTimer(this);
  Timer1->setSingleShot(true);
  Timer1->setInterval(500);
  wire(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);

  // Every action without a mouse: the buttons in use take the focus by Tab
  // (the style draws its focus frame then) and answer Space and Enter;
  // F5 refreshes, Ctrl+Return applies, Ctrl+K opens the key dialog, Ctrl+U
  // updates the firmware once the key has shown the button.
  for (QPushButton* b : {SpeedButton4, SpeedButton8, SpeedButton2}) {
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoDefault(true);
  }
  setTabOrder(Edit1, ComboBox1);
  setTabOrder(ComboBox1, ComboBox2);
  setTabOrder(ComboBox2, ComboBox3);
  setTabOrder(ComboBox3, ComboBox4);
  setTabOrder(ComboBox4, SpeedButton4);
  setTabOrder(SpeedButton4, SpeedButton8);
  setTabOrder(SpeedButton8, SpeedButton2);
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
  shortcut(QKeySequence(Qt::Key_F1), [this] { showStatusDetail(); });
  shortcut(QKeySequence(Qt::Key_F5), [this] {
    if (SpeedButton2->isEnabled()) SpeedButton2->click();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] {
    if (SpeedButton4->isEnabled()) SpeedButton4->click();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_K), [this] { guarded([this] { FormDblClick(); }); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { recoverHorn(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { saveSupportBundle(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_U), [this] {
    if (SpeedButton8->isVisible()) SpeedButton8->click();
  });
  // A right click on the window's surface offers what the window is: its
  // version, the libraries it uses with their licences, and where their
  // texts are.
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

QComboBox* TForm1::hornChooser() {
  if (hornChooser_) return hornChooser_;
  // Made when a second horn is first found. Shown only with several horns,
  // under the buttons and above the status bars, across the window: clear
  // of "Update F/W" and Refresh.
  hornChooser_ = new QComboBox(this);
  hornChooser_->setObjectName(QStringLiteral("hornChooser"));
  hornChooser_->setGeometry(8, 290, 327, 24);
  hornChooser_->setToolTip(QStringLiteral("The horn this window works on"));
  hornChooser_->setVisible(false);
  hornChooser_->setEnabled(!busy_ && !flashing_);
  connect(hornChooser_, qOverload<int>(&QComboBox::activated), this, [this](int item) { chooseHorn(item); });
  return hornChooser_;
}

QSettings* TForm1::memory() {
  // ~/.config/orva-usb/window.ini, or the registry's key on Windows; read
  // when the loader is first looked for.
  if (!memory_)
    memory_ = memoryFile_.isEmpty() ? std::make_unique<QSettings>(QStringLiteral("orva-usb"), QStringLiteral("window"))
                                    : std::make_unique<QSettings>(memoryFile_, QSettings::IniFormat);
  return memory_.get();
}

QPlainTextEdit* TForm1::Memo1() {
  if (!memo1_) {
    memo1_ = new QPlainTextEdit(this);
    memo1_->setReadOnly(true);
    memo1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo1_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo1_->setGeometry(371, 200, 318, 98);
    memo1_->setVisible(false);
    for (const QString& line : log_) memo1_->appendPlainText(line);
  }
  return memo1_;
}

QListWidget* TForm1::DeviceList() {
  if (!deviceList_) {
    deviceList_ = new QListWidget(this);
    deviceList_->setGeometry(407, 36, 0, 158);
    deviceList_->setVisible(false);
    listDevices();
  }
  return deviceList_;
}

void TForm1::listDevices() {
  deviceList_->clear();
  for (const DeviceEntry& entry : session_.devices()) deviceList_->addItem(entry.text);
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

void TForm1::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const Error& error) {
    dialogs_->exceptionBox(this, error.message());
  } catch (const std::exception& error) {
    dialogs_->exceptionBox(this, QString::fromUtf8(error.what()));
  }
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
    guarded([this] { FormActivate(); });
  }
  return QWidget::event(e);
}

void TForm1::mouseDoubleClickEvent(QMouseEvent* e) {
  // Only the window's own surface: a double click on a control that passed
  // the event on does not count.
  if (e->button() == Qt::LeftButton && !childAt(e->position().toPoint())) guarded([this] { FormDblClick(); });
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
  // The horn chosen among several stays the one in use while it is there.
  if (!chosenPath_.isEmpty())
    for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
      const DeviceEntry& e = session_.devices()[static_cast<std::size_t>(i)];
      if (e.target && e.info.path == chosenPath_ && i != session_.selected()) session_.selectTarget(i);
    }
  showScan();
}

void TForm1::chooseHorn(int item) {
  const int entry = hornChooser_->itemData(item).toInt();
  if (busy_ || flashing_ || entry == session_.selected() || !session_.selectTarget(entry)) {
    fillHornChooser();
    return;
  }
  chosenPath_ = session_.devices()[static_cast<std::size_t>(entry)].info.path;
  log(QStringLiteral("Horn chosen => ") + session_.devices()[static_cast<std::size_t>(entry)].text);
  flashStory_.reset();  // the last flash was another horn's
  showScan();
}

void TForm1::fillHornChooser() {
  std::vector<int> horns;  // the entries of the scan that are horns
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i)
    if (session_.devices()[static_cast<std::size_t>(i)].target) horns.push_back(i);
  // With one horn the window looks as it always does.
  if (horns.size() < 2 && !hornChooser_) return;
  QComboBox* chooser = hornChooser();
  const QSignalBlocker quiet(chooser);
  chooser->clear();
  int number = 0;
  for (const int i : horns) {
    const DeviceEntry& e = session_.devices()[static_cast<std::size_t>(i)];
    const QString serial = e.info.serialNumber.isEmpty() ? QDir::toNativeSeparators(e.info.path) : e.info.serialNumber;
    chooser->addItem(QStringLiteral("Horn %1: %2").arg(++number).arg(serial), i);
    if (i == session_.selected()) chooser->setCurrentIndex(chooser->count() - 1);
  }
  chooser->setVisible(horns.size() > 1);
}

void TForm1::showScan() {
  const bool found = session_.found();
  shown_.reset();  // the horn in use may be another one now
  if (deviceList_) listDevices();
  fillHornChooser();

  if (found) {
    // Another horn than the one whose answer is on screen: its settings and
    // version are not this one's. Cleared and greyed until it answers.
    if (!answeredPath_.isEmpty() && ops::hornOf(session_).path != answeredPath_) {
      answeredPath_.clear();
      StatusBar2->setPanelText(1, QString());
      StatusBar3->setPanelText(1, QString());
      setSettingsCurrent(false);
    }
    StatusBar2->setPanelText(0, QStringLiteral("Get Device") + whichHorn());
    if (const std::optional<TargetProblem> problem = session_.targetProblem()) {
      // Found, but nothing can be sent to it: say why instead of staying silent.
      setColor(Label1, Qt::red);
      Label1->setText(problem->brief);
      Label1->setToolTip(problem->detail);
      Label1->adjustSize();
      StatusBar2->setPanelText(0, problem->detail);
      setStatusDetail(problem->detail);
      setSettingsCurrent(false);
      return;
    }
    Label1->setToolTip(QString());
    setStatusDetail(otherHorns(), Severity::Note);
    // An enabled timer keeps running: a second scan does not restart the delay.
    if (!Timer1->isActive()) Timer1->start();
  } else if (!session_.scanned()) {
    // Nothing can be found when the system's HID cannot be used: said, not
    // left to look like an unplugged horn.
    setColor(Label1, Qt::red);
    Label1->setText(QStringLiteral("Device not found !! "));
    Label1->setToolTip(session_.scanned().message());
    Label1->adjustSize();
    StatusBar2->setPanelText(0, QStringLiteral("HID cannot be used"));
    setStatusDetail(session_.scanned().message());
    setSettingsCurrent(false);
  } else {
    setColor(Label1, Qt::red);
    Label1->setText(QStringLiteral("Device not found !! "));
    Label1->setToolTip(QString());
    Label1->adjustSize();
    // The last horn's version and settings stay, greyed; where the horn's
    // state would be, that there is none. The full text (a click, F1) says
    // what to do.
    StatusBar2->setPanelText(0, QStringLiteral("No horn plugged in"));
    setStatusDetail(QStringLiteral("No horn is plugged in (USB vendor ID %1, product ID %2). Plug the horn in: the "
                                   "window finds it by itself.")
                        .arg(Session::hex4(settings::TargetVendorId), Session::hex4(settings::TargetProductId)));
    // What is on screen is a gone horn's: greyed, not shown as current.
    setSettingsCurrent(false);
  }
}

QString TForm1::whichHorn() const {
  int horns = 0, used = 0;
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
    if (!session_.devices()[static_cast<std::size_t>(i)].target) continue;
    ++horns;
    if (i == session_.selected()) used = horns;
  }
  if (horns < 2) return {};
  const QString serial = ops::hornOf(session_).serialNumber;
  return QStringLiteral(" %1 of %2%3").arg(used).arg(horns).arg(serial.isEmpty() ? QString() : QStringLiteral(": ") + serial);
}

QString TForm1::hornName() const {
  const HidDeviceInfo horn = ops::hornOf(session_);
  return horn.serialNumber.isEmpty() ? QDir::toNativeSeparators(horn.path) : horn.serialNumber;
}

QString TForm1::otherHorns() const {
  if (whichHorn().isEmpty()) return {};
  return QStringLiteral("Several horns are plugged in; this window uses the one chosen in the list above the "
                        "status bars (at first the last one found).");
}

void TForm1::setStatusDetail(const QString& detail, Severity severity, const QString& title) {
  statusDetail_ = detail;
  statusSeverity_ = severity;
  statusTitle_ = !title.isEmpty()                ? title
                 : severity == Severity::Error ? QStringLiteral("Error!")
                                               : QStringLiteral("ORVA_USB");
  showStatusTooltip();
}

void TForm1::showStatusTooltip() {
  const Story told = statusStory();
  StatusBar2->setToolTip(told.text);
  // A pointing hand where a click shows more; no cursor of its own (none
  // loaded) otherwise.
  if (told.text.isEmpty()) StatusBar2->unsetCursor();
  else StatusBar2->setCursor(Qt::PointingHandCursor);
}

TForm1::Story TForm1::statusStory() const {
  Story now{statusTitle_, statusDetail_, statusSeverity_};
  if (!flashStory_) return now;
  // A scan after the flash (the horn gone, back, or another one) adds what
  // it found; it never takes the place of how the flash ended.
  Story told = *flashStory_;
  if (!now.text.isEmpty() && now.text != told.text) {
    told.text += QStringLiteral("\n\n") + now.text;
    told.severity = std::max(told.severity, now.severity);
  }
  return told;
}

void TForm1::showStatusDetail() {
  const Story told = statusStory();
  if (told.text.isEmpty()) return;
  if (dialogs_->detailBox(this, told.title, told.text, told.severity)) saveSupportBundle();
}

QString TForm1::statusFitted(const QString& head, const QString& name, const QString& tail) const {
  const QFontMetrics metrics = StatusBar2->fontMetrics();
  const int room = StatusBar2->panelRect(0).width() - 6 - metrics.horizontalAdvance(head + tail);
  return head + metrics.elidedText(name, Qt::ElideMiddle, std::max(room, 0)) + tail;
}

void TForm1::saveSupportBundle() {
  // The trace is written by the job under way: the bundle waits for its end.
  if (busy_) return;
  const QString path = dialogs_->saveFile(this, QStringLiteral("Save Support Bundle"),
                                          QDir(QDir::homePath()).filePath(QStringLiteral("orva-usb-support.tar.gz")),
                                          QStringLiteral("Support bundle (*.tar.gz);;All files (*)"));
  if (path.isEmpty()) return;
  if (recorder_)
    if (const Status apart = record::LocalStore::notTheRecord(recorder_->settings().localPath, path, QStringLiteral("the bundle"));
        !apart) {
      dialogs_->errorBox(this, apart.message());
      return;
    }
  // The trace goes on being written: the bundle never replaces it.
  if (trace_ && trace_->isFile(path)) {
    dialogs_->errorBox(this, QStringLiteral("'%1' is this window's trace file; give the bundle another file")
                                 .arg(QDir::toNativeSeparators(path)));
    return;
  }
  ops::SupportFacts f;
  f.program = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
  f.hidLibrary = hidCtl_->libraryText();
  // What the window knows, without asking the horn again: the devices of
  // the last scan and the horn's last answer.
  f.devices = ops::devicesJson(session_);
  const QString selector = ops::selectorOf(session_, session_.selected()).value_or(QStringLiteral("1"));
  if (!shown_ && session_.found()) {
    // A horn the window works on but has no answer from: why goes in.
    f.horns.push_back({selector, Error(statusDetail_.isEmpty() ? QStringLiteral("the horn has not answered the window")
                                                               : statusDetail_,
                                       Fault::Device)});
  } else if (shown_) {
    const ops::HornState& h = *shown_;
    f.horns.push_back({selector,
                       QJsonObject{{"serial_number", h.serial},
                                   {"firmware", h.firmware()},
                                   {"device_type", h.deviceType},
                                   {"address", h.address},
                                   {"baud_rate", h.baudRate},
                                   {"parity", QString::fromLatin1(protocol::parityWord(h.parity).data())},
                                   {"stop_bits", protocol::stopBits(h.stopBit)},
                                   {"settings", h.summary},
                                   {"as_of", QStringLiteral("the window's last answer from the horn")}}});
  }
  ops::addRecordFacts(f, recorder_.get());
  f.trace = trace_ ? trace_->kept() : QByteArray();
  const std::vector<ArchiveFile> files = ops::supportFiles(f);
  if (const Status written = writeArchive(path, files); !written) {
    dialogs_->errorBox(this, written.message());
    return;
  }
  log(QStringLiteral("Support bundle => ") + QDir::toNativeSeparators(path));
  dialogs_->infoBox(this, QStringLiteral("The support bundle was saved to %1 (%2 files; %3).")
                              .arg(QDir::toNativeSeparators(path))
                              .arg(files.size())
                              .arg(ops::answeredText(f)));
}

void TForm1::setSettingsCurrent(bool current) {
  settingsCurrent_ = current;
  updateControls();
}

void TForm1::updateControls() {
  // The settings are used as the horn answers, and never during a flash;
  // what sends anything waits for the job under way.
  for (QWidget* field : std::initializer_list<QWidget*>{Edit1, ComboBox1, ComboBox2, ComboBox3, ComboBox4})
    field->setEnabled(settingsCurrent_ && !flashing_);
  SpeedButton4->setEnabled(settingsCurrent_ && !busy_);
  SpeedButton2->setEnabled(!busy_);
  if (hornChooser_) hornChooser_->setEnabled(!busy_ && !flashing_);
  // The button that started the flash cancels it.
  // Once asked, the cancel runs to its end: the button says so.
  SpeedButton8->setEnabled((flashing_ && !cancel_.requested()) || !busy_);
  SpeedButton8->setText(!flashing_              ? QStringLiteral("Update F/W")
                        : cancel_.requested() ? QStringLiteral("Cancelling...")
                                              : QStringLiteral("Cancel"));
}

bool TForm1::runOnHorn(Work work, Done done) {
  if (busy_ || !session_.targetReady()) return false;
  // The job's own session, for the horn in use: the window's session and
  // its list stay here, untouched until the job has ended.
  auto horn = std::make_shared<Session>(*hidCtl_);
  horn->setLog([this](const QString& line) { log(line); });
  horn->setTrace(session_.trace());
  horn->adopt(*session_.selectedEntry());
  busy_ = true;
  cancel_.reset();
  focusBeforeJob_ = focusWidget();
  updateControls();
  auto outcome = std::make_shared<ops::Outcome>();
  runner_->start([work = std::move(work), job = horn.get(), outcome] { *outcome = work(*job); },
                 [this, horn, outcome, done = std::move(done)]() mutable {
                   busy_ = false;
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
  if (flashing_) return;  // the flash's end scans and asks again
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
  runOnHorn([](Session& s) { return ops::info(s, kRecoverInWindow); },
            [this, horn](ops::Outcome o) {
              showAnswer(o);
              if (o.answer != InformationReply::Outcome::NoTarget) note(ops::entryOf(o, QStringLiteral("info"), horn));
            });
}

QString TForm1::chosenLoader() {
  const QString path = memory()->value(QStringLiteral("loader")).toString();
  return QFileInfo(path).isFile() ? path : QString();
}

void TForm1::rememberLoader(const QString& path) {
  memory()->setValue(QStringLiteral("loader"), path);
  memory()->sync();
}

void TForm1::recoverHorn() {
  if (busy_ || flashing_ || !session_.targetReady()) return;
  if (!dialogs_->question(this, QStringLiteral("Recover"), QStringLiteral("Send zero reports until the horn answers again?\n\nA horn left in the "
                                               "middle of a firmware transfer takes them as the rest of it and keeps "
                                               "its firmware. Keep it plugged in meanwhile.")))
    return;
  StatusBar2->setPanelText(0, QStringLiteral("Recovering the horn..."));
  const HidDeviceInfo horn = ops::hornOf(session_);
  runOnHorn([](Session& s) { return ops::recover(s); },
            [this, horn](ops::Outcome o) {
              note(ops::entryOf(o, QStringLiteral("recover"), horn));
              StatusBar2->setPanelText(0, QStringLiteral("Get Device") + whichHorn());
              showAnswer(o);
              setStatusDetail(o.sentence, o.ok() ? Severity::Note : Severity::Error);
              if (o.ok()) dialogs_->infoBox(this, o.sentence);
              else dialogs_->errorBox(this, o.sentence);
            });
}

void TForm1::showAnswer(const ops::Outcome& o) {
  switch (o.answer) {
    case InformationReply::Outcome::Horn: {
      const std::optional<ops::HornState>& horn = o.after ? o.after : o.before;
      if (!horn) break;
      setColor(Label1, Qt::blue);
      Label1->setText(deviceCaption(o.answer));
      Label1->setToolTip(QString());
      Label1->adjustSize();
      StatusBar2->setPanelText(1, firmwareText(horn->major, horn->minor));
      FormReflash(*horn);
      shown_ = horn;
      answeredPath_ = ops::hornOf(session_).path;
      setSettingsCurrent(true);
      break;
    }
    case InformationReply::Outcome::UnknownDevice:
      Label1->setText(deviceCaption(o.answer));
      Label1->adjustSize();
      StatusBar2->setPanelText(1, kUnknownFirmwareText);
      break;
    case InformationReply::Outcome::NotSent:
    case InformationReply::Outcome::NoReply:
      // Silence is said, not left to look like nothing.
      setColor(Label1, Qt::red);
      Label1->setText(QStringLiteral("Device not answering !! "));
      Label1->adjustSize();
      StatusBar2->setPanelText(0, QStringLiteral("The horn did not answer"));
      setStatusDetail(o.sentence);
      Label1->setToolTip(o.sentence);
      setSettingsCurrent(false);
      break;
    case InformationReply::Outcome::NoTarget:
    case InformationReply::Outcome::ShortReply:
    case InformationReply::Outcome::WrongSignature:
      break;  // nothing on screen changes
  }
}

void TForm1::FormReflash(const ops::HornState& horn) {
  Edit1->setText(QString::number(horn.address));
  const int baudItem = ComboBox1->findText(QString::number(horn.baudRate), Qt::MatchExactly);
  if (baudItem >= 0) {
    ComboBox1->setCurrentIndex(baudItem);
  } else {
    // An unlisted rate shows as it is, so that an Apply that changes
    // something else keeps the horn on its rate.
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QString::number(horn.baudRate));
  }
  const auto caption = protocol::parityCaption(horn.parity);
  ComboBox2->setCurrentIndex(
      ComboBox2->findText(QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()))));
  ComboBox4->setCurrentIndex(ComboBox4->findText(QString::number(protocol::stopBits(horn.stopBit))));
  StatusBar3->setPanelText(1, horn.summary);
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
  request.recoverWith = kRecoverInWindow;
  const HidDeviceInfo horn = ops::hornOf(session_);
  runOnHorn([request](Session& s) { return ops::set(s, request); },
            [this, horn](ops::Outcome o) {
              if (o.answer != InformationReply::Outcome::Horn) shown_.reset();
              showAnswer(o);  // what the horn now holds, or that it went silent
              if (o.fault() == Fault::NoTarget && !o.ok()) return;  // gone before anything was sent
              note(ops::entryOf(o, QStringLiteral("set"), horn));
              if (!o.ok()) dialogs_->errorBox(this, o.sentence);
            });
}

// ---- channel switches and loader ----

// Their controls are never shown; what they send is not confirmed, but it
// is recorded, with whether it went out.
void TForm1::sendCommand(const QString& operation, const QString& detail, Work command) {
  const HidDeviceInfo horn = ops::hornOf(session_);
  runOnHorn(std::move(command), [this, operation, detail, horn](ops::Outcome o) {
    ops::Noted more;
    more.detail = detail;
    note(ops::entryOf(o, operation, horn, more));
  });
}

void TForm1::CheckBox1Click() {
  const bool on = CheckBox1->isChecked();
  sendCommand(QStringLiteral("channel"), QStringLiteral("channel 0 %1").arg(on ? "on" : "off"),
              [on](Session& s) { return ops::channel(s, 0, on); });
}
void TForm1::CheckBox2Click() {
  const bool on = CheckBox2->isChecked();
  sendCommand(QStringLiteral("channel"), QStringLiteral("channel 1 %1").arg(on ? "on" : "off"),
              [on](Session& s) { return ops::channel(s, 1, on); });
}
void TForm1::SpeedButton6Click() {
  sendCommand(QStringLiteral("loader"), QStringLiteral("call"), [](Session& s) { return ops::loader(s, false); });
}
void TForm1::SpeedButton7Click() {
  sendCommand(QStringLiteral("loader"), QStringLiteral("jump"), [](Session& s) { return ops::loader(s, true); });
}

// ---- block transfer and firmware update ----

// The gauge in the bottom status bar follows a transfer from the job's
// thread: every change is posted to the window's thread, in order. The
// status panel says how long it still takes, at the pace so far, and F1
// says it whole.
class TForm1::Gauge : public UpdateObserver {
 public:
  // head: what runs, for the panel ("Updating with "); file: the file's
  // name; whole: the same for F1 ("Updating SIM0001 (01.00) with fw.bin").
  Gauge(TForm1* form, QString title, QString head, QString file, QString whole)
      : form_(form), title_(std::move(title)), head_(std::move(head)), file_(std::move(file)), whole_(std::move(whole)) {}
  void started(int maximum) override {
    maximum_ = maximum;
    clock_.start();
    post([form = form_, maximum] {
      form->Gauge1->setProgress(0);
      form->Gauge1->setMaxValue(maximum);
      // A transfer under way is no warning: the palette's own progress
      // colour; how it ended is said in green, grey or red.
      form->Gauge1->setForeColor(form->palette().color(QPalette::Highlight));
    });
    tell(head_, QString(), QStringLiteral("%1: starting.").arg(whole_));
  }
  void progress(int offset) override {
    post([form = form_, offset] { form->Gauge1->setProgress(offset); });
    if (offset <= 0 || clock_.elapsed() - toldAt_ < 1000) return;
    toldAt_ = clock_.elapsed();
    const qint64 left = clock_.elapsed() * std::max(0, maximum_ - offset) / offset / 1000;
    const int percent = static_cast<int>(std::min<qint64>(100, qint64{offset} * 100 / std::max(1, maximum_)));
    if (cancelling_)
      tell(QStringLiteral("Cancelling safely: %1 s left").arg(left), std::nullopt,
           QStringLiteral("Cancelling: the rest of the transfer goes out as zero reports, about %1 s more. The horn "
                          "keeps its firmware; unplugging it now is safe too.")
               .arg(left));
    else
      tell(head_, QStringLiteral(": %1 s left").arg(left),
           QStringLiteral("%1: %2 % sent, about %3 s left.\n\nCancel (Esc) stops it safely: the horn keeps its firmware.")
               .arg(whole_)
               .arg(percent)
               .arg(left));
  }
  void cancelling(int remaining) override {
    cancelling_ = true;
    post([form = form_] { form->Gauge1->setForeColor(Qt::darkGray); });  // what runs on now is the zero reports
    tell(QStringLiteral("Cancelling safely..."), std::nullopt, QStringLiteral("C") + cancellingText(remaining).mid(1) + QLatin1Char('.'));
  }
  void waiting() override {
    post([form = form_] { form->flashWaiting_ = true; });
    tell(QStringLiteral("Waiting for the horn to come back"), std::nullopt,
         QStringLiteral("The image and \"Jump Loader\" were sent: the horn restarts with the new firmware, and the "
                        "window waits for it to answer again.\n\nCancel (Esc) stops only the wait."));
  }

 private:
  void post(std::function<void()> call) { QMetaObject::invokeMethod(form_, std::move(call), Qt::QueuedConnection); }
  // The panel: head, the file's name only when tail is given (the name is
  // then shortened to fit), tail; F1: detail.
  void tell(const QString& head, const std::optional<QString>& tail, const QString& detail) {
    post([form = form_, head, tail, detail, file = file_, title = title_] {
      form->StatusBar2->setPanelText(0, tail ? form->statusFitted(head, file, *tail) : head);
      form->setStatusDetail(detail, Severity::Note, title);
    });
  }
  TForm1* form_;
  const QString title_, head_, file_, whole_;
  // On the job's thread only.
  int maximum_ = 0;
  QElapsedTimer clock_;
  qint64 toldAt_ = 0;
  bool cancelling_ = false;
};

bool TForm1::HID_send_file(std::span<const std::uint8_t> image, const QString& path) {
  if (busy_ || !session_.targetReady()) return false;
  const HidDeviceInfo horn = ops::hornOf(session_);
  const ops::FileFacts facts = ops::factsOf(QFileInfo(path).fileName(), image);
  ops::Noted more;
  more.file = &facts;
  // Kept as pending before the first report, completed as it ends.
  record::Entry pending = ops::entryOf(ops::Outcome{}, QStringLiteral("send"), horn, more);
  if (recorder_) {
    const record::Recorder::Outcome kept = recorder_->begin(pending);
    if (!kept.warning.isEmpty()) log(QStringLiteral("Record => ") + kept.warning);
  }
  auto bytes = std::make_shared<const Image>(image.begin(), image.end());
  const QString name = QFileInfo(path).fileName();
  auto gauge = std::make_shared<Gauge>(this, QStringLiteral("Send Bin File"), QStringLiteral("Sending "), name,
                                       QStringLiteral("Sending %1 to %2").arg(name, hornName()));
  return runOnHorn([this, bytes, gauge](Session& s) { return ops::send(s, *bytes, gauge.get(), &cancel_); },
                   [this, horn, facts, uuid = pending.uuid](ops::Outcome o) {
                     ops::Noted done;
                     done.file = &facts;
                     done.uuid = uuid;
                     note(ops::entryOf(o, QStringLiteral("send"), horn, done));
                     if (!o.warning.isEmpty()) log(QStringLiteral("warning: ") + o.warning);
                     if (!o.ok() && o.fault() != Fault::NoTarget) dialogs_->errorBox(this, o.sentence);
                   });
}

namespace {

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

}  // namespace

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
  if (flashing_) {
    askToCancelFlash();
    return;
  }
  if (busy_ || !session_.found()) return;
  DirStr = QDir::toNativeSeparators(QDir::currentPath());
  log(QStringLiteral("DIR Str=>") + DirStr);
  // The current directory first, then where a workshop installs the loader.
  const LoaderLookup lookup = findLoader(DirStr);
  QString loader = lookup.path;
  if (loader.isEmpty()) loader = chosenLoader();
  if (loader.isEmpty()) {
    // None in the usual places: it may be picked here, and is remembered.
    if (!dialogs_->question(this, kUpdateTitle, loaderMissingAdvice(lookup) + QStringLiteral("\n\nChoose the loader file now?")))
      return;
    // Any .bin: a loader handed on often comes under another name.
    loader = dialogs_->openFile(this, QStringLiteral("Open Loader"),
                                QStringLiteral("Loader (%1 *.bin);;All files (*)").arg(kLoaderFileName));
    if (loader.isEmpty()) return;
    rememberLoader(loader);
  }
  log(QStringLiteral("Loader Fname => ") + loader);
  QString cut;
  const std::optional<Image> loaderBytes = usable(loadLoader(session_, loader, &cut), *dialogs_, this);
  if (!loaderBytes) return;
  if (!cut.isEmpty()) log(QStringLiteral("warning: ") + cut);

  // A scan may run while the dialog is open; every step after it asks again
  // whether the target is there.
  const QString firmware = dialogs_->openFile(this, QStringLiteral("Open Firmware"),
                                              QStringLiteral("Firmware (*.bin);;All files (*)"));
  if (firmware.isEmpty()) return;
  if (const Status notLoader = notTheLoader(firmware, loader); !notLoader) {
    dialogs_->errorBox(this, notLoader.message());
    return;
  }
  const std::optional<Image> image = usable(loadFirmware(session_, *loaderBytes, firmware), *dialogs_, this);
  if (!image) return;
  // Asked once, with what is about to happen to which horn.
  const QString now = shown_ ? shown_->firmware() : QStringLiteral("--");
  if (!dialogs_->question(this, kUpdateTitle, QStringLiteral("Update %1 (%2) with %3 (%4)?")
                                    .arg(hornName(), now, QFileInfo(firmware).fileName(),
                                         ops::sizeText(QFileInfo(firmware).size()))))
    return;
  flashFile_ = firmware;
  flashLoader_ = loader;
  startFlash(std::move(*image));
}

void TForm1::startFlash(Image image) {
  if (busy_ || !session_.targetReady()) return;
  const HornIdentity who = identify(session_.devices(), session_.selected());
  const HidDeviceInfo horn = ops::hornOf(session_);
  UpdateSettings settings;  // waits for the horn's return, as orva-usb update does
  settings.refreshWith = kRefreshInWindow;
  const QString name = QFileInfo(flashFile_).fileName();
  auto gauge = std::make_shared<Gauge>(
      this, kUpdateTitle, QStringLiteral("Updating with "), name,
      QStringLiteral("Updating %1 (%2) with %3").arg(hornName(), shown_ ? shown_->firmware() : QStringLiteral("--"), name));
  auto entry = std::make_shared<record::Entry>();
  const bool started = runOnHorn(
      [this, image = std::move(image), gauge, who, horn, settings, entry, file = flashFile_,
       loader = flashLoader_](Session& s) {
        // The firmware file and the loader as they are, for the record;
        // read here, off the window's thread.
        const ops::FileFacts fileFacts = ops::factsOf(file);
        const ops::FileFacts loaderFacts = ops::factsOf(loader);
        ops::Noted more;
        more.file = &fileFacts;
        more.loader = &loaderFacts;
        // Kept as pending before the first report: a window killed in the
        // middle of the transfer still leaves its record.
        *entry = ops::entryOf(ops::Outcome{}, QStringLiteral("update"), horn, more);
        if (recorder_) {
          const record::Recorder::Outcome kept = recorder_->begin(*entry);
          if (!kept.warning.isEmpty())
            QMetaObject::invokeMethod(this, [this, w = kept.warning] { log(QStringLiteral("Record => ") + w); },
                                      Qt::QueuedConnection);
        }
        ops::Outcome o = ops::update(s, roster_, who, image, settings, gauge.get(), &cancel_);
        // The pending record completed with what became of the update.
        more.uuid = entry->uuid;
        *entry = ops::entryOf(o, QStringLiteral("update"), horn, more);
        // The horn found again after its restart is let go here, on the
        // job's thread's watch: the scan after the flash opens it afresh.
        s.release();
        return o;
      },
      [this, entry](ops::Outcome o) { finishFlash(o, *entry); });
  if (!started) return;
  flashing_ = true;
  flashWaiting_ = false;
  flashStory_.reset();  // the last flash's story is over
  Timer1->stop();
  updateControls();
  StatusBar2->setPanelText(0, statusFitted(QStringLiteral("Updating with "), name, QString()));
  setStatusDetail(QStringLiteral("Updating %1 with %2: asking the horn for its version first.").arg(hornName(), name),
                  Severity::Note, kUpdateTitle);
}

void TForm1::finishFlash(const ops::Outcome& o, record::Entry entry) {
  note(entry);
  // The gauge's colour says how it ended: green as wanted, grey cancelled,
  // red failed or unconfirmed.
  Gauge1->setForeColor(o.ok() && o.asWanted                  ? QColor(Qt::darkGreen)
                       : !o.ok() && o.fault() == Fault::Cancelled ? QColor(Qt::darkGray)
                                                                  : QColor(Qt::red));
  flashing_ = false;
  updateControls();
  // Look at the bus afresh (also for the changes held during the flash).
  changeHeld_ = false;
  session_.release();
  GetHidCtlDevice();
  if (o.update && o.update->after) StatusBar2->setPanelText(1, firmwareText((*o.update->after)[0], (*o.update->after)[1]));

  if (!o.ok() && o.fault() == Fault::NoTarget) {
    // No horn to take it: as before, nothing to say.
    StatusBar2->setPanelText(0, QString());
  } else if (!o.ok() && o.fault() != Fault::Cancelled && o.fault() != Fault::Unconfirmed) {
    StatusBar2->setPanelText(0, QStringLiteral("The firmware update failed"));
    // What happened, and what to do next; kept for F1 once the box is
    // closed, whatever the scans after it find.
    const QString next = ops::updateNextStep(o, kRecoverInWindow, kRefreshInWindow);
    const QString told = next.isEmpty() ? o.sentence : o.sentence + QStringLiteral("\n\n") + next;
    flashStory_ = Story{kUpdateTitle, told, Severity::Error};
    showStatusTooltip();  // the tooltip tells it too
    dialogs_->errorBox(this, told);
  } else {
    StatusBar2->setPanelText(0, o.sentence);
    // The box and F1 say it alike: information as wanted, a warning
    // otherwise (a cancel, an image the horn may have rejected).
    flashStory_ = Story{kUpdateTitle, o.sentence, o.asWanted ? Severity::Note : Severity::Warning};
    showStatusTooltip();  // the tooltip tells it too
    dialogs_->resultBox(this, o.sentence, o.asWanted);
  }
  if (closeAfterFlash_) close();
}

bool TForm1::askToCancelFlash() {
  if (!flashing_) return false;
  if (cancel_.requested()) return true;  // asked once already: it is under way
  // What a cancel does depends on how far the flash has come: once the
  // image and "Jump Loader" are out, the horn starts the new firmware
  // whatever the window does, and only the wait for it can stop.
  const QString question =
      flashWaiting_ ? QStringLiteral("Stop waiting for the horn? The image and \"Jump Loader\" were sent: the horn "
                                     "is restarting with the new firmware either way, and %1 shows its "
                                     "version once it is back.")
                          .arg(kRefreshInWindow)
                    : QStringLiteral("Cancel the firmware update? The horn keeps its firmware: the rest of the "
                                     "transfer is sent as zero reports, and it is not restarted. Unplugging the horn "
                                     "now is safe too.");
  if (!dialogs_->question(this, kUpdateTitle, question)) return false;
  // The flash may have ended while the question was open.
  if (!flashing_) return false;
  cancel_.request();
  updateControls();
  StatusBar2->setPanelText(0, flashWaiting_ ? QStringLiteral("No longer waiting for the horn")
                                            : QStringLiteral("Cancelling the firmware update"));
  return true;
}

void TForm1::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && flashing_) {
    guarded([this] { askToCancelFlash(); });
    return;
  }
  QWidget::keyPressEvent(e);
}

void TForm1::closeEvent(QCloseEvent* e) {
  if (!flashing_) return QWidget::closeEvent(e);
  // Closing during a flash is a cancel: the window goes once the horn's
  // transfer has ended safely.
  e->ignore();
  if (askToCancelFlash()) closeAfterFlash_ = true;
}

}  // namespace orva::app
