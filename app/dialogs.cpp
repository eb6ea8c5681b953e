#include "app/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace orva::app {

void Dialogs::errorBox(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("Error!"), text, QMessageBox::Ok);
}

void Dialogs::exceptionBox(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("ORVA_USB"), text, QMessageBox::Ok);
}

QString Dialogs::openFile(QWidget* parent) { return QFileDialog::getOpenFileName(parent); }

void Dialogs::showModal(QDialog* dialog) { dialog->exec(); }

}  // namespace orva::app
