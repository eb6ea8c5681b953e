// The horn the window works on when several are plugged in: the list that
// chooses it, and how the window names it for a person.
#pragma once

#include "link/session.h"

#include <QString>

#include <functional>

class QComboBox;
class QWidget;

namespace orva::app {

class HornChooser {
 public:
  // free: whether another horn may be chosen now; chosen: a person chose
  // another horn, now the one in use.
  HornChooser(QWidget* form, Session& session, std::function<bool()> free,
              std::function<void(const DeviceEntry& horn)> chosen);

  // The list to choose the horn in use from (hidden with one), filled after
  // each scan; made when a second horn is first found.
  QComboBox* box();
  void setEnabled(bool enabled);
  // After a scan: the horn chosen among several stays the one in use while
  // it is there.
  void keepChosen();
  // The list takes the horns of the last scan.
  void fill();

  // " 2 of 3: SIM0002" when several horns are present, else empty.
  QString whichHorn() const;
  // The horn in use for a person: its serial number, else its path.
  QString hornName() const;
  // How to reach the other horns, when there are others.
  QString otherHorns() const;

 private:
  void choose(int item);

  QWidget* form_;
  Session& session_;
  std::function<bool()> free_;
  std::function<void(const DeviceEntry& horn)> chosen_;
  QComboBox* box_ = nullptr;
  QString chosenPath_;  // the horn chosen among several, by its path
};

}  // namespace orva::app
