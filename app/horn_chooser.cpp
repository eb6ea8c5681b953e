#include "app/horn_chooser.h"

#include "ops/operations.h"

#include <QComboBox>
#include <QDir>

#include <vector>

namespace orva::app {

HornChooser::HornChooser(QWidget* form, Session& session, std::function<bool()> free,
                         std::function<void(const DeviceEntry& horn)> chosen)
    : form_(form), session_(session), free_(std::move(free)), chosen_(std::move(chosen)) {}

QComboBox* HornChooser::box() {
  if (box_) return box_;
  // Made when a second horn is first found. Shown only with several horns,
  // under the buttons and above the status bars, across the window: clear
  // of "Update F/W" and Refresh.
  box_ = new QComboBox(form_);
  box_->setObjectName(QStringLiteral("hornChooser"));
  box_->setGeometry(8, 290, 327, 24);
  box_->setToolTip(QStringLiteral("The horn this window works on"));
  box_->setVisible(false);
  box_->setEnabled(free_());
  QObject::connect(box_, qOverload<int>(&QComboBox::activated), form_, [this](int item) { choose(item); });
  return box_;
}

void HornChooser::setEnabled(bool enabled) {
  if (box_) box_->setEnabled(enabled);
}

void HornChooser::keepChosen() {
  if (!chosenPath_.isEmpty())
    for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
      const DeviceEntry& e = session_.devices()[static_cast<std::size_t>(i)];
      if (e.target && e.info.path == chosenPath_ && i != session_.selected()) session_.selectTarget(i);
    }
}

void HornChooser::choose(int item) {
  const int entry = box_->itemData(item).toInt();
  if (!free_() || entry == session_.selected() || !session_.selectTarget(entry)) {
    fill();
    return;
  }
  const DeviceEntry& horn = session_.devices()[static_cast<std::size_t>(entry)];
  chosenPath_ = horn.info.path;
  chosen_(horn);
}

void HornChooser::fill() {
  std::vector<int> horns;  // the entries of the scan that are horns
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i)
    if (session_.devices()[static_cast<std::size_t>(i)].target) horns.push_back(i);
  // With one horn the window looks as it always does.
  if (horns.size() < 2 && !box_) return;
  QComboBox* chooser = box();
  const QSignalBlocker quiet(chooser);
  chooser->clear();
  int number = 0;
  for (const int i : horns) {
    const DeviceEntry& e = session_.devices()[static_cast<std::size_t>(i)];
    const QString serial = e.info.serialNumber.isEmpty() ? QDir::toNativeSeparators(e.info.path) : e.info.serialNumber;
    chooser->addItem(QStringLiteral("Horn %1: %2").arg(++number).arg(serial), i);
    if (i == session_.selected()) chooser->setCurrentIndex(chooser->count() - 1);
  }
  chooser->setVisible(horns.size() > 1);
}

QString HornChooser::whichHorn() const {
  int horns = 0, used = 0;
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
    if (!session_.devices()[static_cast<std::size_t>(i)].target) continue;
    ++horns;
    if (i == session_.selected()) used = horns;
  }
  if (horns < 2) return {};
  const QString serial = ops::hornOf(session_).serialNumber;
  return QStringLiteral(" %1 of %2%3").arg(used).arg(horns).arg(serial.isEmpty() ? QString() : QStringLiteral(": ") + serial);
}

QString HornChooser::hornName() const {
  const HidDeviceInfo horn = ops::hornOf(session_);
  return horn.serialNumber.isEmpty() ? QDir::toNativeSeparators(horn.path) : horn.serialNumber;
}

QString HornChooser::otherHorns() const {
  if (whichHorn().isEmpty()) return {};
  return QStringLiteral("Several horns are plugged in; this window uses the one chosen in the list above the "
                        "status bars (at first the last one found).");
}

}  // namespace orva::app
