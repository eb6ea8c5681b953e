/*
 * Puts the window's messages, questions and file choices to the user through Qt's modal boxes, and
 * hands the answer back as a plain bool or string. Each call blocks in a nested event loop until
 * the user closes the dialog, so queued calls and timers go on running behind it. A caller
 * therefore has to look again at any state it tested before the call.
 */
#include "app/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QClipboard>
#include <QGuiApplication>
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

bool Dialogs::detailBox(QWidget* parent, const QString& title, const QString& text, Severity severity) {
  const QMessageBox::Icon icon = severity == Severity::Error     ? QMessageBox::Critical
                                 : severity == Severity::Warning ? QMessageBox::Warning
                                                                 : QMessageBox::Information;
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  QPushButton* save = box.addButton(QStringLiteral("Save support bundle..."), QMessageBox::ActionRole);
  box.setDefaultButton(QMessageBox::Ok);
  // With a second button beside OK the box has no escape button of its own:
  // Escape, Alt+F4 and the title bar's X would do nothing.
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
  // OK, Escape and the title bar's X all end with OK as the clicked button, so they give false.
  // The box owns the button, so the pointer holds until the return.
  return box.clickedButton() == save;
}

void Dialogs::recordBox(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Record"), text, QMessageBox::Close, parent);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // addButton() ties the button to the box, which closes on a click. The disconnect must stand
  // between this line and the connect below: placed later, it would remove the copying as well.
  QPushButton* copy = box.addButton(QStringLiteral("Copy"), QMessageBox::ActionRole);
  // Copy does not close the box.
  copy->disconnect();
  QObject::connect(copy, &QPushButton::clicked, &box, [text] { QGuiApplication::clipboard()->setText(text); });
  box.setEscapeButton(QMessageBox::Close);
  box.exec();
}

QString Dialogs::saveFile(QWidget* parent, const QString& title, const QString& suggested, const QString& filters) {
  // Qt's dialog itself asks before an existing file is chosen; nothing is written here.
  return QFileDialog::getSaveFileName(parent, title, suggested, filters);
}

bool Dialogs::question(QWidget* parent, const QString& title, const QString& text) {
  // Escape counts as No, the box's only button with a declining role, so dismissing the question
  // gives false.
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QString Dialogs::openFile(QWidget* parent, const QString& title, const QString& filters) {
  return QFileDialog::getOpenFileName(parent, title, QString(), filters);
}

// The result of exec() is dropped and the dialog is not deleted here: the caller reads any answer
// from the dialog and keeps its ownership.
void Dialogs::showModal(QDialog* dialog) { dialog->exec(); }

}  // namespace orva::app
