/*
 * Keeps a combo box in step with the horns of the session's last scan and passes a person's choice
 * back. Each item holds its horn's index in session_.devices(), which a new scan can change, so
 * the list is filled again after each one; keepChosen has to come before fill, which shows
 * whichever horn is selected. A pick from the list or a typed text ends in choose, which selects
 * the horn in the session and then calls chosen_. Marks are kept apart from the items, by keyOf,
 * and so outlast a refill.
 */
#include "app/horn_chooser.h"

#include "ops/operations.h"

#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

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
  box_->setToolTip(QStringLiteral("The horn this window works on: type part of its serial number to find it"));
  // Editable to find a horn among many: what is typed filters the list
  // (anywhere in an entry), and never becomes an entry of its own.
  box_->setEditable(true);
  box_->setInsertPolicy(QComboBox::NoInsert);
  box_->completer()->setFilterMode(Qt::MatchContains);
  box_->completer()->setCaseSensitivity(Qt::CaseInsensitive);
  box_->completer()->setCompletionMode(QCompleter::PopupCompletion);
  box_->setVisible(false);
  // setEnabled does nothing before the box exists, so a box made in the middle of a job has to ask
  // for its state itself.
  box_->setEnabled(free_());
  // activated comes only from a person's choice, so setCurrentIndex in fill and typed does not
  // lead into choose.
  QObject::connect(box_, qOverload<int>(&QComboBox::activated), form_, [this](int item) { choose(item); });
  QObject::connect(box_->lineEdit(), &QLineEdit::editingFinished, form_, [this] { typed(); });
  return box_;
}

void HornChooser::setEnabled(bool enabled) {
  if (box_) box_->setEnabled(enabled);
}

// Goes by path, since a scan may put the same horn at another index. If the horn is gone, the
// session's own selection stands, but chosenPath_ is kept, so the horn is taken again when a later
// scan finds it at the same path.
void HornChooser::keepChosen() {
  if (!chosenPath_.isEmpty())
    for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
      const DeviceEntry& e = session_.devices()[static_cast<std::size_t>(i)];
      if (e.target && e.info.path == chosenPath_ && i != session_.selected()) session_.selectTarget(i);
    }
}

void HornChooser::choose(int item) {
  const int entry = box_->itemData(item).toInt();
  // selectTarget stands last because it acts, and the checks before it must have passed. On a
  // refusal fill puts the list back on the horn in use.
  if (!free_() || entry == session_.selected() || !session_.selectTarget(entry)) {
    fill();
    return;
  }
  const DeviceEntry& horn = session_.devices()[static_cast<std::size_t>(entry)];
  chosenPath_ = horn.info.path;
  chosen_(horn);
}

void HornChooser::typed() {
  if (!box_) return;
  const QString text = box_->lineEdit()->text().trimmed();
  if (text == box_->itemText(box_->currentIndex())) return;
  // With "Horn 1: SIM0001" and "Horn 2: SIM0002" listed, 0002 finds one entry and chooses it,
  // while SIM finds two and an empty text none, and both bring the old entry back. A whole entry
  // typed out ends the search at once.
  int found = -1, matches = 0;
  for (int item = 0; item < box_->count(); ++item) {
    if (box_->itemText(item).compare(text, Qt::CaseInsensitive) == 0) {
      found = item;
      matches = 1;
      break;
    }
    if (!text.isEmpty() && box_->itemText(item).contains(text, Qt::CaseInsensitive)) {
      found = item;
      ++matches;
    }
  }
  if (matches == 1) {
    box_->setCurrentIndex(found);
    choose(found);
    return;
  }
  // None or several: the horn in use stays, and the list says so.
  const QSignalBlocker quiet(box_);
  box_->setEditText(box_->itemText(box_->currentIndex()));
}

// The prefixes keep a serial number from matching another horn's path. A horn with a serial number
// keeps its mark when plugged in elsewhere; one without is known only by its path.
QString HornChooser::keyOf(const HidDeviceInfo& horn) {
  return horn.serialNumber.isEmpty() ? QStringLiteral("path:") + horn.path : QStringLiteral("serial:") + horn.serialNumber;
}

namespace {

// A mark's picture: a shape as well as a colour, for those who cannot tell
// the colours apart.
QIcon markIcon(HornChooser::Mark mark) {
  if (mark == HornChooser::Mark::None) return {};
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(Qt::white, 2.2);
  switch (mark) {
    case HornChooser::Mark::Busy:
      p.setBrush(QColor(0x1f, 0x6f, 0xc8));
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRectF(1, 1, 14, 14));
      p.setBrush(Qt::white);
      for (const double x : {4.5, 8.0, 11.5}) p.drawEllipse(QPointF(x, 8), 1.3, 1.3);  // under way: "..."
      break;
    case HornChooser::Mark::Done:
      p.setBrush(QColor(0x2e, 0x8b, 0x3a));
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRectF(1, 1, 14, 14));
      p.setPen(pen);
      p.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5)}));  // a tick
      break;
    case HornChooser::Mark::Failed:
      p.setBrush(QColor(0xc6, 0x28, 0x28));
      p.setPen(Qt::NoPen);
      p.drawRect(QRectF(1.5, 1.5, 13, 13));
      p.setPen(pen);
      p.drawLine(QPointF(5, 5), QPointF(11, 11));  // a cross
      p.drawLine(QPointF(11, 5), QPointF(5, 11));
      break;
    case HornChooser::Mark::None:
      break;
  }
  return QIcon(picture);
}

QString markWord(HornChooser::Mark mark) {
  switch (mark) {
    case HornChooser::Mark::Busy: return QStringLiteral("busy");
    case HornChooser::Mark::Done: return QStringLiteral("done");
    case HornChooser::Mark::Failed: return QStringLiteral("failed");
    case HornChooser::Mark::None: break;
  }
  return {};
}

}  // namespace

void HornChooser::mark(const HidDeviceInfo& horn, Mark mark, const QString& what) {
  // Stored even while there is no box; fill shows it once there is one.
  marks_[keyOf(horn)] = Marked{mark, what};
  if (!box_) return;
  for (int item = 0; item < box_->count(); ++item) showMark(item);
}

void HornChooser::showMark(int item) {
  const int entry = box_->itemData(item).toInt();
  // Between a scan and the next fill an item may hold an index that a shorter device list no
  // longer has.
  if (entry < 0 || entry >= static_cast<int>(session_.devices().size())) return;
  const Marked m = marks_.value(keyOf(session_.devices()[static_cast<std::size_t>(entry)].info));
  box_->setItemIcon(item, markIcon(m.mark));
  box_->setItemData(item, markWord(m.mark), Qt::AccessibleDescriptionRole);
  box_->setItemData(item, m.what.isEmpty() ? markWord(m.mark) : markWord(m.mark) + QStringLiteral(": ") + m.what,
                    Qt::ToolTipRole);
}

void HornChooser::fill() {
  std::vector<int> horns;  // the entries of the scan that are horns
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i)
    if (session_.devices()[static_cast<std::size_t>(i)].target) horns.push_back(i);
  // With one horn the window looks as it always does.
  if (horns.size() < 2 && !box_) return;
  // A box once made is refilled even for a single horn and then hidden at the end, so it does not
  // keep entries of an older scan.
  QComboBox* chooser = box();
  const QSignalBlocker quiet(chooser);
  chooser->clear();
  int number = 0;
  for (const int i : horns) {
    const DeviceEntry& e = session_.devices()[static_cast<std::size_t>(i)];
    const QString serial = e.info.serialNumber.isEmpty() ? QDir::toNativeSeparators(e.info.path) : e.info.serialNumber;
    // The number counts horns, while the data is the place in the scan: with horns at entries 0
    // and 2, the second item reads "Horn 2" and holds 2.
    chooser->addItem(QStringLiteral("Horn %1: %2").arg(++number).arg(serial), i);
    showMark(chooser->count() - 1);
    if (i == session_.selected()) chooser->setCurrentIndex(chooser->count() - 1);
  }
  chooser->setVisible(horns.size() > 1);
}

QString HornChooser::whichHorn() const {
  int horns = 0, used = 0;
  for (int i = 0; i < static_cast<int>(session_.devices().size()); ++i) {
    if (!session_.devices()[static_cast<std::size_t>(i)].target) continue;
    ++horns;
    // At the selected entry the count so far is the horn's number: horns at entries 0, 2 and 3
    // with entry 2 selected give used = 2 and, at the end, horns = 3.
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
