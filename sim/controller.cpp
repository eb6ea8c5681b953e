#include "sim/controller.h"

#include "orva_settings.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace orva::sim {

namespace {
const QString kDisconnected = QStringLiteral("device disconnected");
}

Device::Device(Controller* bus, HidDeviceInfo info, std::shared_ptr<Horn> horn)
    : bus_(bus), info_(std::move(info)), horn_(std::move(horn)) {}

QString Device::open() {
  if (!attached_) return kDisconnected;
  if (openFails) return QStringLiteral("Permission denied");
  if (inUse) return kDeviceInUse;
  opened_ = true;
  return {};
}

HidTransfer Device::write(const std::uint8_t* data, int count) {
  if (!attached_) return {false, 0, kDisconnected};
  if (!opened_) return {false, 0, QStringLiteral("device is not open")};
  if (horn_) {
    if (auto reply = horn_->receive(data, count, info_.inputReportLength)) pending_.push_back(std::move(*reply));
  }
  ++written_;
  if (dropAfter >= 0 && written_ >= dropAfter) bus_->unplug(this);
  return {true, count, {}};
}

HidTransfer Device::read(std::uint8_t* data, int count) {
  if (!attached_) return {false, 0, kDisconnected};
  if (!opened_) return {false, 0, QStringLiteral("device is not open")};
  // A real read waits up to a second; the simulation does not make tests wait.
  if (pending_.empty()) return {false, 0, QStringLiteral("no input report within 1000 ms")};
  std::vector<std::uint8_t> report = std::move(pending_.front());
  pending_.pop_front();
  const int n = std::min<int>(count, static_cast<int>(report.size()));
  std::copy_n(report.begin(), n, data);
  return {true, n, {}};
}

Controller::Controller(const Options& options, QObject* parent) : HidController(parent), options_(options) {
  // Changes that come in one burst raise one notification.
  change_ = new QTimer(this);
  change_->setSingleShot(true);
  change_->setInterval(0);
  connect(change_, &QTimer::timeout, this, &HidController::deviceChange);
  for (int i = 0; i < options_.horns; ++i) {
    auto horn = std::make_shared<Horn>(options_.horn);
    horn->replies = options_.replies;
    horn->replyLength = options_.replyLength;
    horns_.push_back(std::move(horn));
  }
  // Unrelated devices alternate before and after the horns, named and
  // unnamed, so that the horns sit in the middle of the list.
  const auto other = [](int i) {
    HidDeviceInfo info;
    const bool named = i % 2 == 0;
    info.vendorId = named ? 0x046D : 0x0001;
    info.productId = static_cast<std::uint16_t>((named ? 0xC077 : 0x0002) + i);
    info.productName = named ? QStringLiteral("USB Optical Mouse") : QString();
    info.inputReportLength = 9;
    info.outputReportLength = 0;
    return info;
  };
  for (int i = 0; i < options_.unrelated; i += 2) plug(other(i));
  for (std::size_t h = 0; h < horns_.size(); ++h) plugHorn(h);
  for (int i = 1; i < options_.unrelated; i += 2) plug(other(i));
  change_->stop();  // the start-up notification covers the devices plugged here
}

Controller::~Controller() {
  if (options_.report) std::fputs(report().toLocal8Bit().constData(), stderr);
}

QString Controller::report() const {
  QString text;
  for (std::size_t i = 0; i < horns_.size(); ++i) text += describe(*horns_[i], static_cast<int>(i) + 1);
  return text;
}

QString Controller::describe(const Horn& h, int number) {
  return QString::fromStdString(describeHorn(h, number));
}

HidDeviceInfo Controller::hornInfo() const {
  HidDeviceInfo info;
  info.vendorId = settings::TargetVendorId;
  info.productId = settings::TargetProductId;
  info.productName = options_.productName;
  info.inputReportLength = options_.inputLength;
  info.outputReportLength = options_.outputLength;
  return info;
}

std::shared_ptr<Device> Controller::plug(const HidDeviceInfo& given, std::shared_ptr<Horn> horn) {
  HidDeviceInfo info = given;
  info.path = QStringLiteral("sim:%1").arg(nextPath_++);
  auto device = std::make_shared<Device>(this, std::move(info), std::move(horn));
  present_.push_back(device);
  notifyChange();
  return device;
}

void Controller::unplug(const Device* device) {
  const auto it = std::find_if(present_.begin(), present_.end(), [device](const auto& d) { return d.get() == device; });
  if (it == present_.end()) return;
  (*it)->attached_ = false;
  (*it)->pending_.clear();
  present_.erase(it);
  notifyChange();
}

void Controller::plugHorn(std::size_t hornIndex) {
  auto device = plug(hornInfo(), horns_.at(hornIndex));
  device->openFails = options_.openFails;
  device->inUse = options_.inUse;
  device->dropAfter = options_.dropAfter;
}

void Controller::unplugHorn(std::size_t hornIndex) {
  const auto& horn = horns_.at(hornIndex);
  for (const auto& d : present_)
    if (d->horn() == horn) return unplug(d.get());
}

void Controller::enumerate(const EnumerateCallback& callback) {
  snapshot_ = present_;
  for (int i = 0; i < static_cast<int>(snapshot_.size()); ++i)
    if (!callback(snapshot_[static_cast<std::size_t>(i)]->info(), i)) break;
}

std::shared_ptr<HidDevice> Controller::checkOutByIndex(int index) {
  if (index < 0 || index >= static_cast<int>(snapshot_.size())) return nullptr;
  const auto& device = snapshot_[static_cast<std::size_t>(index)];
  return device->attached() ? device : nullptr;
}

void Controller::notifyChange() {
  // Delivered from the event loop, never inside a transfer.
  change_->start();
}

}  // namespace orva::sim
