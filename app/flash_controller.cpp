#include "app/flash_controller.h"

#include "app/tform1.h"
#include "record/recorder.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace orva::app {

namespace {

// The caption of everything the firmware update asks and tells.
const QString kUpdateTitle = QStringLiteral("Update F/W");

}  // namespace

// ---- the transfer's gauge and status texts ----

void TransferGauge::started(int maximum) {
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

void TransferGauge::progress(int offset) {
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

void TransferGauge::cancelling(int remaining) {
  cancelling_ = true;
  post([form = form_] { form->Gauge1->setForeColor(Qt::darkGray); });  // what runs on now is the zero reports
  tell(QStringLiteral("Cancelling safely..."), std::nullopt,
       QStringLiteral("C") + cancellingText(remaining).mid(1) + QLatin1Char('.'));
}

void TransferGauge::waiting() {
  post([form = form_] { form->flash_.flashWaiting_ = true; });
  tell(QStringLiteral("Waiting for the horn to come back"), std::nullopt,
       QStringLiteral("The image and \"Jump Loader\" were sent: the horn restarts with the new firmware, and the "
                      "window waits for it to answer again.\n\nCancel (Esc) stops only the wait."));
}

void TransferGauge::post(std::function<void()> call) {
  QMetaObject::invokeMethod(form_, std::move(call), Qt::QueuedConnection);
}

void TransferGauge::tell(const QString& head, const std::optional<QString>& tail, const QString& detail) {
  post([form = form_, head, tail, detail, file = file_, title = title_] {
    form->StatusBar2->setPanelText(0, tail ? form->statusFitted(head, file, *tail) : head);
    form->setStatusDetail(detail, Severity::Note, title);
  });
}

// ---- the flash ----

FlashController::FlashController(TForm1& form, QString memoryFile) : form_(form), memoryFile_(std::move(memoryFile)) {}

FlashController::~FlashController() = default;

QSettings* FlashController::memory() {
  // ~/.config/orva-usb/window.ini, or the registry's key on Windows; read
  // when the loader is first looked for.
  if (!memory_)
    memory_ = memoryFile_.isEmpty() ? std::make_unique<QSettings>(QStringLiteral("orva-usb"), QStringLiteral("window"))
                                    : std::make_unique<QSettings>(memoryFile_, QSettings::IniFormat);
  return memory_.get();
}

QString FlashController::chosenLoader() {
  const QString path = memory()->value(QStringLiteral("loader")).toString();
  return QFileInfo(path).isFile() ? path : QString();
}

void FlashController::rememberLoader(const QString& path) {
  memory()->setValue(QStringLiteral("loader"), path);
  memory()->sync();
}

void FlashController::prepare() {
  TForm1& w = form_;
  Dialogs& dialogs = *w.dialogs_;
  // The current directory first, then where a workshop installs the loader.
  const LoaderLookup lookup = findLoader(w.DirStr);
  QString loader = lookup.path;
  if (loader.isEmpty()) loader = chosenLoader();
  if (loader.isEmpty()) {
    // None in the usual places: it may be picked here, and is remembered.
    if (!dialogs.question(&w, kUpdateTitle, loaderMissingAdvice(lookup) + QStringLiteral("\n\nChoose the loader file now?")))
      return;
    // Any .bin: a loader handed on often comes under another name.
    loader = dialogs.openFile(&w, QStringLiteral("Open Loader"),
                              QStringLiteral("Loader (%1 *.bin);;All files (*)").arg(kLoaderFileName));
    if (loader.isEmpty()) return;
    rememberLoader(loader);
  }
  w.log(QStringLiteral("Loader Fname => ") + loader);
  QString cut;
  const std::optional<Image> loaderBytes = usable(loadLoader(w.session_, loader, &cut), dialogs, &w);
  if (!loaderBytes) return;
  if (!cut.isEmpty()) w.log(QStringLiteral("warning: ") + cut);

  // A scan may run while the dialog is open; every step after it asks again
  // whether the target is there.
  const QString firmware = dialogs.openFile(&w, QStringLiteral("Open Firmware"),
                                            QStringLiteral("Firmware (*.bin);;All files (*)"));
  if (firmware.isEmpty()) return;
  if (const Status notLoader = notTheLoader(firmware, loader); !notLoader) {
    dialogs.errorBox(&w, notLoader.message());
    return;
  }
  const std::optional<Image> image = usable(loadFirmware(w.session_, *loaderBytes, firmware), dialogs, &w);
  if (!image) return;
  // Asked once, with what is about to happen to which horn.
  const QString now = w.shown_ ? w.shown_->firmware() : QStringLiteral("--");
  if (!dialogs.question(&w, kUpdateTitle, QStringLiteral("Update %1 (%2) with %3 (%4)?")
                                  .arg(w.chooser_.hornName(), now, QFileInfo(firmware).fileName(),
                                       ops::sizeText(QFileInfo(firmware).size()))))
    return;
  flashFile_ = firmware;
  flashLoader_ = loader;
  start(std::move(*image));
}

void FlashController::start(Image image) {
  TForm1& w = form_;
  if (w.busy_ || !w.session_.targetReady()) return;
  const HornIdentity who = identify(w.session_.devices(), w.session_.selected());
  const HidDeviceInfo horn = ops::hornOf(w.session_);
  UpdateSettings settings;  // waits for the horn's return, as orva-usb update does
  const QString name = QFileInfo(flashFile_).fileName();
  const QString now = w.shown_ ? w.shown_->firmware() : QStringLiteral("--");
  auto gauge = std::make_shared<TransferGauge>(
      &w, kUpdateTitle, QStringLiteral("Updating with "), name,
      QStringLiteral("Updating %1 (%2) with %3").arg(w.chooser_.hornName(), now, name));
  auto entry = std::make_shared<record::Entry>();
  const bool started = w.runOnHorn(
      [form = &w, image = std::move(image), gauge, who, horn, settings, entry, file = flashFile_,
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
        *entry = ops::pendingEntry(ops::Operation::Update, horn, more);
        if (form->recorder_) {
          const record::Recorder::Outcome kept = form->recorder_->begin(*entry);
          if (!kept.warning.isEmpty())
            QMetaObject::invokeMethod(
                form, [form, warning = kept.warning] { form->log(QStringLiteral("Record => ") + warning); },
                Qt::QueuedConnection);
        }
        ops::Outcome o = ops::update(s, form->roster_, who, image, settings, TForm1::kWays, gauge.get(), &form->cancel_);
        // The pending record completed with what became of the update.
        more.uuid = entry->uuid;
        *entry = ops::entryOf(o, ops::Operation::Update, horn, more);
        // The horn found again after its restart is let go here, on the
        // job's thread's watch: the scan after the flash opens it afresh.
        s.release();
        return o;
      },
      [this, entry](ops::Outcome o) { finish(o, *entry); });
  if (!started) return;
  flashing_ = true;
  flashWaiting_ = false;
  w.flashStory_.reset();  // the last flash's story is over
  w.Timer1->stop();
  w.updateControls();
  w.StatusBar2->setPanelText(0, w.statusFitted(QStringLiteral("Updating with "), name, QString()));
  w.setStatusDetail(
      QStringLiteral("Updating %1 with %2: asking the horn for its version first.").arg(w.chooser_.hornName(), name),
      Severity::Note, kUpdateTitle);
}

void FlashController::finish(const ops::Outcome& o, record::Entry entry) {
  TForm1& w = form_;
  w.note(entry);
  // The gauge's colour says how it ended: green as wanted, grey cancelled,
  // red failed or unconfirmed.
  w.Gauge1->setForeColor(o.ok() && o.asWanted                  ? QColor(Qt::darkGreen)
                         : !o.ok() && o.fault() == Fault::Cancelled ? QColor(Qt::darkGray)
                                                                    : QColor(Qt::red));
  flashing_ = false;
  w.updateControls();
  // Look at the bus afresh (also for the changes held during the flash).
  w.changeHeld_ = false;
  w.session_.release();
  w.GetHidCtlDevice();
  if (o.update && o.update->after) w.StatusBar2->setPanelText(1, firmwareText((*o.update->after)[0], (*o.update->after)[1]));

  if (!o.ok() && o.fault() == Fault::NoTarget) {
    // No horn to take it: as before, nothing to say.
    w.StatusBar2->setPanelText(0, QString());
  } else if (!o.ok() && o.fault() != Fault::Cancelled && o.fault() != Fault::Unconfirmed) {
    w.StatusBar2->setPanelText(0, QStringLiteral("The firmware update failed"));
    // What happened, and what to do next; kept for F1 once the box is
    // closed, whatever the scans after it find.
    const QString next = ops::updateNextStep(o, TForm1::kWays);
    const QString told = next.isEmpty() ? o.sentence : o.sentence + QStringLiteral("\n\n") + next;
    w.flashStory_ = TForm1::Story{kUpdateTitle, told, Severity::Error};
    w.showStatusTooltip();  // the tooltip tells it too
    w.dialogs_->errorBox(&w, told);
  } else {
    w.StatusBar2->setPanelText(0, o.sentence);
    // The box and F1 say it alike: information as wanted, a warning
    // otherwise (a cancel, an image the horn may have rejected).
    w.flashStory_ = TForm1::Story{kUpdateTitle, o.sentence, o.asWanted ? Severity::Note : Severity::Warning};
    w.showStatusTooltip();  // the tooltip tells it too
    w.dialogs_->resultBox(&w, o.sentence, o.asWanted);
  }
  if (closeAfterFlash_) w.close();
}

bool FlashController::askToCancel() {
  TForm1& w = form_;
  if (!flashing_) return false;
  if (w.cancel_.requested()) return true;  // asked once already: it is under way
  // What a cancel does depends on how far the flash has come: once the
  // image and "Jump Loader" are out, the horn starts the new firmware
  // whatever the window does, and only the wait for it can stop.
  const QString question =
      flashWaiting_ ? QStringLiteral("Stop waiting for the horn? The image and \"Jump Loader\" were sent: the horn "
                                     "is restarting with the new firmware either way, and %1 shows its "
                                     "version once it is back.")
                          .arg(TForm1::kWays.refresh)
                    : QStringLiteral("Cancel the firmware update? The horn keeps its firmware: the rest of the "
                                     "transfer is sent as zero reports, and it is not restarted. Unplugging the horn "
                                     "now is safe too.");
  if (!w.dialogs_->question(&w, kUpdateTitle, question)) return false;
  // The flash may have ended while the question was open.
  if (!flashing_) return false;
  w.cancel_.request();
  w.updateControls();
  w.StatusBar2->setPanelText(0, flashWaiting_ ? QStringLiteral("No longer waiting for the horn")
                                              : QStringLiteral("Cancelling the firmware update"));
  return true;
}

}  // namespace orva::app
