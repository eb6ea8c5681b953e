#include "tform2.h"

#include <QLabel>
#include <QLineEdit>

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
  Label1->setGeometry(24, 32, 33, 18);

  Edit1 = new QLineEdit(this);
  Edit1->setGeometry(72, 33, 81, 21);
  Edit1->setEchoMode(QLineEdit::Password);
  Edit1->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // every character shows as '*'
  Edit1->setFocus();
}

}  // namespace orva::app
