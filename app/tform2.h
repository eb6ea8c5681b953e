// The service key dialog, opened by a double click on the main window.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace orva::app {

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Edit1;
  QLabel* Label2;  // "Wrong key", shown after one

  // Each character typed into Edit1; Enter (13) checks the key.
  void Edit1KeyPress(QChar key);

 signals:
  // The right key was entered.
  void keyAccepted();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

}  // namespace orva::app
