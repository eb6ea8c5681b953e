// What the window shows of the bus and the horn in use: the scan, the
// horn's answer and settings, the status bar's full text, which controls may
// be used now, and the hidden log and device list.
#include "app/tform1.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace orva::app {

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

void TForm1::showScan() {
  const bool found = session_.found();
  shown_.reset();  // the horn in use may be another one now
  if (deviceList_) listDevices();
  chooser_.fill();

  if (found) {
    // Another horn than the one whose answer is on screen: its settings and
    // version are not this one's. Cleared and greyed until it answers.
    if (!answeredPath_.isEmpty() && ops::hornOf(session_).path != answeredPath_) {
      answeredPath_.clear();
      StatusBar2->setPanelText(1, QString());
      StatusBar3->setPanelText(1, QString());
      setSettingsCurrent(false);
    }
    StatusBar2->setPanelText(0, QStringLiteral("Get Device") + chooser_.whichHorn());
    if (const std::optional<TargetProblem> problem = session_.targetProblem()) {
      // Found, but nothing can be sent to it: say why instead of staying silent.
      setColor(Label1, Qt::red);
      const QString detail = ops::problemText(*problem);
      Label1->setText(problem->kind == TargetProblem::Kind::ReportsUnfit ? QStringLiteral("Device not supported !! ")
                                                                         : QStringLiteral("Device not accessible !! "));
      Label1->setToolTip(detail);
      Label1->adjustSize();
      StatusBar2->setPanelText(0, detail);
      setStatusDetail(detail);
      setSettingsCurrent(false);
      return;
    }
    Label1->setToolTip(QString());
    setStatusDetail(chooser_.otherHorns(), Severity::Note);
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
    const QString none = ops::noHornText();
    setStatusDetail(none.left(1).toUpper() + none.mid(1) + QStringLiteral(". Plug the horn in: the window finds it by itself."));
    // What is on screen is a gone horn's: greyed, not shown as current.
    setSettingsCurrent(false);
  }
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

void TForm1::setSettingsCurrent(bool current) {
  settingsCurrent_ = current;
  updateControls();
}

void TForm1::updateControls() {
  // The settings are used as the horn answers, and never during a flash;
  // what sends anything waits for the job under way.
  for (QWidget* field : std::initializer_list<QWidget*>{Edit1, ComboBox1, ComboBox2, ComboBox3, ComboBox4})
    field->setEnabled(settingsCurrent_ && !flashing());
  SpeedButton4->setEnabled(settingsCurrent_ && !busy_);
  SpeedButton2->setEnabled(!busy_);
  chooser_.setEnabled(!busy_ && !flashing());
  // The button that started the flash cancels it.
  // Once asked, the cancel runs to its end: the button says so.
  SpeedButton8->setEnabled((flashing() && !cancel_.requested()) || !busy_);
  SpeedButton8->setText(!flashing()              ? QStringLiteral("Update F/W")
                        : cancel_.requested() ? QStringLiteral("Cancelling...")
                                              : QStringLiteral("Cancel"));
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

}  // namespace orva::app
