#include "app/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace orva::app {

void Dialogs::errorBox(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("Error!"), text, QMessageBox::Ok);
}

void Dialogs::exceptionBox(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("ORVA_USB"), text, QMessageBox::Ok);
}

void Dialogs::resultBox(QWidget* parent, const QString& text, bool asWanted) {
  if (asWanted) QMessageBox::information(parent, QStringLiteral("Update F/W"), text, QMessageBox::Ok);
  else QMessageBox::warning(parent, QStringLiteral("Update F/W"), text, QMessageBox::Ok);
}

void Dialogs::infoBox(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QStringLiteral("ORVA_USB"), text, QMessageBox::Ok);
}

bool Dialogs::detailBox(QWidget* parent, const QString& text, bool problem) {
  QMessageBox box(problem ? QMessageBox::Critical : QMessageBox::Information,
                  problem ? QStringLiteral("Error!") : QStringLiteral("ORVA_USB"), text, QMessageBox::Ok, parent);
  QPushButton* save = box.addButton(QStringLiteral("Save support bundle..."), QMessageBox::ActionRole);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
  return box.clickedButton() == save;
}

QString Dialogs::saveFile(QWidget* parent, const QString& title, const QString& suggested, const QString& filters) {
  return QFileDialog::getSaveFileName(parent, title, suggested, filters);
}

bool Dialogs::question(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QStringLiteral("Update F/W"), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QString Dialogs::openFile(QWidget* parent, const QString& title, const QString& filters) {
  return QFileDialog::getOpenFileName(parent, title, QString(), filters);
}

void Dialogs::showModal(QDialog* dialog) { dialog->exec(); }

}  // namespace orva::app
