// The window's modal dialogs, behind one small interface so that tests can
// answer them.
#pragma once

#include <QString>

class QWidget;
class QDialog;

namespace orva::app {

// How grave what a box says is: its icon.
enum class Severity { Note, Warning, Error };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // An error box: caption "Error!", error icon, one OK button.
  virtual void errorBox(QWidget* parent, const QString& text);
  // The application's error dialog: for a file that could not be read at all.
  virtual void exceptionBox(QWidget* parent, const QString& text);
  // What became of a firmware update: caption "Update F/W", an information
  // icon when it went as wanted, a warning icon otherwise.
  virtual void resultBox(QWidget* parent, const QString& text, bool asWanted);
  // A note that is no error: caption "ORVA_USB", an information icon.
  virtual void infoBox(QWidget* parent, const QString& text);
  // The status bar's full text, with the icon of its severity and a "Save
  // support bundle..." button beside OK; Escape and the title bar's close
  // button close it as OK does. True when the bundle's button was pressed.
  virtual bool detailBox(QWidget* parent, const QString& title, const QString& text, Severity severity);
  // A file-save dialog suggesting this name; empty when cancelled.
  virtual QString saveFile(QWidget* parent, const QString& title, const QString& suggested, const QString& filters);
  // A yes/no question under the caption of what it is about ("Update F/W");
  // No is the default. True for yes.
  virtual bool question(QWidget* parent, const QString& title, const QString& text);
  // A file-open dialog with this title and these filters ("Firmware
  // (*.bin);;All files (*)"); none given, "Open" and every file. Empty when
  // cancelled.
  virtual QString openFile(QWidget* parent, const QString& title = {}, const QString& filters = {});
  // One record of the production record whole, under "Record", with a
  // "Copy" button that puts the text on the clipboard; Escape closes it.
  virtual void recordBox(QWidget* parent, const QString& text);
  // Shows a dialog modally and returns when it closes.
  virtual void showModal(QDialog* dialog);
};

}  // namespace orva::app
