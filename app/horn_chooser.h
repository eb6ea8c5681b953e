// The horn the window works on when several are plugged in: the list that
// chooses it (a person may type part of a serial number to find one among
// many), with a mark on each horn for its last job in this window (busy,
// done or failed), and how the window names it for a person.
#pragma once

#include "link/session.h"

#include <QHash>
#include <QString>

#include <functional>

class QComboBox;
class QWidget;

namespace orva::app {

class HornChooser {
 public:
  // A horn's last job in this window: none yet, under way, ended as wanted,
  // failed (or cancelled). Each item's Qt::AccessibleDescriptionRole holds
  // the mark's word ("busy", "done", "failed"; empty for none).
  enum class Mark { None, Busy, Done, Failed };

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
  // Marks the horn (by its serial number, else its path) for its last job;
  // what tells what the job came to, for the item's tooltip.
  void mark(const HidDeviceInfo& horn, Mark mark, const QString& what = {});

  // " 2 of 3: SIM0002" when several horns are present, else empty.
  QString whichHorn() const;
  // The horn in use for a person: its serial number, else its path.
  QString hornName() const;
  // How to reach the other horns, when there are others.
  QString otherHorns() const;

 private:
  void choose(int item);
  // Typed into the list: the one horn whose entry holds the text is chosen;
  // otherwise the list shows the horn in use again.
  void typed();
  // Shows item's mark: an icon, its word and the tooltip.
  void showMark(int item);
  static QString keyOf(const HidDeviceInfo& horn);

  QWidget* form_;
  Session& session_;
  std::function<bool()> free_;
  std::function<void(const DeviceEntry& horn)> chosen_;
  QComboBox* box_ = nullptr;
  QString chosenPath_;  // the horn chosen among several, by its path
  struct Marked {
    Mark mark = Mark::None;
    QString what;
  };
  QHash<QString, Marked> marks_;  // by keyOf
};

}  // namespace orva::app
