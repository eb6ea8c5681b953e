#include "app/tform2.h"

#include "app/status_widgets.h"

#include "transfer/service_key.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

namespace orva::app {

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("RD Key!"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(187, 86);
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(11);
  setFont(tahoma);

  Label1 = new QLabel(QStringLiteral("Key:"), this);
  QFont labelFont = tahoma;
  labelFont.setPixelSize(15);
  labelFont.setBold(true);
  Label1->setFont(labelFont);
  // At its designed place, as wide as its text is in the font at hand (sized
  // when the dialog is first shown, so that the font is loaded only then).
  Label1->move(24, 32);

  Edit1 = new QLineEdit(this);
  Edit1->setGeometry(72, 33, 81, 21);
  Edit1->setEchoMode(QLineEdit::Password);
  Edit1->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // every character shows as '*'
  Edit1->installEventFilter(this);
  Edit1->setFocus();

  // Said under the field after a wrong key, until the next one is typed;
  // hidden at rest, so the dialog looks as designed.
  Label2 = new QLabel(QStringLiteral("Wrong key"), this);
  Label2->setGeometry(72, 58, 100, 16);
  Label2->hide();
  connect(Edit1, &QLineEdit::textEdited, Label2, &QWidget::hide);
}

void TForm2::showEvent(QShowEvent* event) {
  if (!Label1->testAttribute(Qt::WA_Resized)) Label1->adjustSize();
  // Dark red as designed on a light theme; on a dark one a red light enough
  // to read on the dialog's background.
  QPalette warning = palette();
  warning.setColor(QPalette::WindowText, readableOn(QColor(0xC0, 0x00, 0x00), warning.color(QPalette::Window)));
  Label2->setPalette(warning);
  QDialog::showEvent(event);
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit1 && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      Edit1KeyPress(QChar(13));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TForm2::Edit1KeyPress(QChar key) {
  if (key != QChar(13)) return;
  // The typed text is compared by its digest and never logged.
  if (!serviceKeyMatches(Edit1->text())) {
    // Said, and the field made ready for the next try.
    Edit1->clear();
    Label2->show();
    return;
  }
  emit keyAccepted();
  accept();
}

}  // namespace orva::app
