/*
 * Chooses a horn and exchanges reports with it. A scan fills DeviceList through HidCtlEnumerate,
 * or adopt puts in a single opened entry; SelDevice and DeviceFound then say which entry is in
 * use, and target() turns them into a usable device or null. sendCommand builds its frame in
 * SendBuf, has MakeSum seal it and sends it through WriteReport, which writeData shares for raw
 * data. Replies come back through readReport in a buffer of their own.
 */
#include "link/session.h"

#include "base/expect.h"
#include "link/trace.h"

#include <QThread>

#include <algorithm>

namespace orva {

namespace {

bool lengthFits(int length) {
  return length >= Session::kMinReportLength && length <= Session::kMaxReportLength;
}

}  // namespace

Session::Session(HidController& controller) : controller_(controller) { controller_.sessionMade(); }

Session::~Session() {
  DeviceList.clear();  // the devices go before the controller is told
  controller_.sessionGone();
}

void Session::log(const QString& line) const {
  if (log_) log_(line);
}

// ---- command frame and report exchange ----

void Session::ClearBuffer(int len) {
  // A negative length clears nothing, and one beyond the buffer is cut to its size.
  const int n = std::clamp(len, 0, kBufferSize);
  std::fill_n(SendBuf.begin(), n, std::uint8_t{0});
}

// len is the index of the last key byte, not a count, and four more bytes must fit behind it.
// Everything else in the frame has to be in place first, because the sum covers bytes 0 to len.
void Session::MakeSum(int len) {
  SendBuf[0] = 0;
  SendBuf[protocol::kFrameMarkerAt] = protocol::kFrameMarker;
  // The key stands reversed: with len 34, CommandKey[0] lands at 34 and CommandKey[3] at 31.
  for (int k = 0; k < 4; ++k) SendBuf[static_cast<std::size_t>(len - k)] = CommandKey[static_cast<std::size_t>(k)];
  std::uint32_t sum = 0;
  for (int i = 0; i <= len; ++i) sum += SendBuf[static_cast<std::size_t>(i)];
  // Low byte first: a sum of 0x1234 is stored as 34 12 00 00, at 35 to 38 when len is 34.
  for (int k = 0; k < 4; ++k) SendBuf[static_cast<std::size_t>(len + 1 + k)] = static_cast<std::uint8_t>(sum >> (8 * k));
}

Error Session::notPresent() { return Error(QStringLiteral("no horn present"), Fault::NoTarget); }

Status Session::sendCommand(protocol::Command command, const std::vector<FrameByte>& bytes) {
  ClearBuffer(packageSize_);
  SendBuf[protocol::kCommandAt] = static_cast<std::uint8_t>(command);
  for (const FrameByte& b : bytes) {
    // Positions 3 to 30 are free for a command; MakeSum would overwrite the marker at 2 and the
    // key from 31 on.
    ORVA_EXPECT(b.at > protocol::kFrameMarkerAt && b.at < protocol::kFrameEnd - 3, "a command's bytes lie inside the frame");
    SendBuf[static_cast<std::size_t>(b.at)] = b.value;
  }
  log(QStringLiteral("Sel Device => %1").arg(SelDevice));
  HidDevice* device = target();
  if (!device) return notPresent();
  MakeSum(kFrameEnd);
  const Result<int> written = WriteReport(device);
  log(QStringLiteral("Written =>%1").arg(written ? *written : 0));
  if (!written) return written.error();
  return {};
}

// Sends the payload raw from byte 1, behind report ID 0, without marker, key or sum. It reuses
// SendBuf, so a command frame built there earlier is overwritten.
Status Session::writeData(HidDevice* device, std::span<const std::uint8_t> payload) {
  ORVA_EXPECT(payload.size() < SendBuf.size(), "a data report fits the buffer");
  SendBuf[0] = 0;
  std::copy(payload.begin(), payload.end(), SendBuf.begin() + 1);
  if (const Result<int> written = WriteReport(device); !written) return written.error();
  return {};
}

Result<int> Session::WriteReport(HidDevice* device) {
  if (!device) return notPresent();
  // The device's full report length goes out, however few bytes the frame uses; the check in
  // target() keeps this length within bounds.
  const int length = device->info().outputReportLength;
  // Counted before the transfer, so that failed writes count too.
  controller_.reportOnThread(QThread::currentThread());
  const HidTransfer result = device->write(SendBuf.data(), length);
  if (trace_) {
    if (result.ok()) trace_->transfer('W', SendBuf.data(), length);
    else trace_->failed('W', length, result.message());
  }
  if (!result.ok()) return Error(result.message(), Fault::Device);
  return *result;
}

Result<Session::Report> Session::readReport() {
  HidDevice* device = target();
  if (!device) return notPresent();
  const int length = device->info().inputReportLength;
  controller_.reportOnThread(QThread::currentThread());
  Report report;
  const HidTransfer result = device->read(report.bytes.data(), length);
  if (trace_) {
    // A successful read is traced with the bytes received, a failed one with the length asked for.
    if (result.ok()) trace_->transfer('R', report.bytes.data(), *result);
    else trace_->failed('R', length, result.message());
  }
  report.length = result.ok() ? static_cast<std::uint32_t>(*result) : 0;
  log(QStringLiteral("Readed =>%1").arg(report.length));
  if (!result.ok()) return Error(result.message(), Fault::Device);
  return report;
}

// ---- device discovery ----

QString Session::hex4(std::uint16_t value) {
  // Pads to four digits: 0x1A becomes "001A".
  return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString Session::entryText(const HidDeviceInfo& device) {
  const QString ids = QStringLiteral("Device VID=%1 PID=%2").arg(hex4(device.vendorId), hex4(device.productId));
  return device.productName.isEmpty() ? ids : device.productName + QLatin1Char(' ') + ids;
}

bool Session::isTarget(const HidDeviceInfo& device) {
  return device.vendorId == settings::TargetVendorId && device.productId == settings::TargetProductId;
}

// True means the entry is a target and now selected, not that it opened: a failed open leaves the
// reason in the entry's opened and its device null.
bool Session::selectTarget(int entryIndex) {
  if (entryIndex < 0 || entryIndex >= static_cast<int>(DeviceList.size())) return false;
  const DeviceEntry& entry = DeviceList[static_cast<std::size_t>(entryIndex)];
  if (!entry.target) return false;
  // The horn used before is closed but keeps its device, so it can be selected and opened again.
  // Selecting the same entry twice skips this.
  if (DeviceFound && SelDevice != entryIndex && SelDevice >= 0 && SelDevice < static_cast<int>(DeviceList.size())) {
    if (const auto& previous = DeviceList[static_cast<std::size_t>(SelDevice)].device) previous->close();
  }
  SelDevice = entryIndex;
  DeviceFound = true;
  openSelected();
  // openSelected may just have dropped the device, so it is tested again through the reference.
  if (entry.device) packageSize_ = entry.device->info().outputReportLength - 1;
  return true;
}

// Returns whether a target was listed, even if it could not be opened; targetProblem tells the
// difference.
bool Session::GetHidCtlDevice() {
  ORVA_EXPECT(QThread::currentThread() == controller_.thread(), "scans run on the controller's thread");
  ORVA_EXPECT(!adopted_, "a session that adopted its horn never scans");
  DeviceList.clear();  // releases every device reserved by the last scan
  log(QStringLiteral("Start"));
  DeviceFound = false;
  controller_.enumerate([this](const HidDeviceInfo& device, int index) { return HidCtlEnumerate(device, index); });
  // Tells a scan that found nothing from one that could not look.
  scanned_ = controller_.lastScan();
  if (!scanned_) log(QStringLiteral("Scan failed=> ") + scanned_.message());
  return DeviceFound;
}

void Session::adopt(DeviceEntry entry) {
  release();
  // Read before the move below, which takes the device out of entry.
  if (entry.device) packageSize_ = entry.device->info().outputReportLength - 1;
  DeviceList.push_back(std::move(entry));
  SelDevice = 0;
  DeviceFound = true;
  adopted_ = true;
}

// The pointer leads into DeviceList and is valid only until the next scan, adopt or release.
const DeviceEntry* Session::selectedEntry() const {
  if (SelDevice < 0 || SelDevice >= static_cast<int>(DeviceList.size())) return nullptr;
  return &DeviceList[static_cast<std::size_t>(SelDevice)];
}

void Session::release() {
  // Closed explicitly, since a shared pointer held elsewhere would otherwise keep the horn open
  // after the list is cleared.
  for (DeviceEntry& entry : DeviceList)
    if (entry.device) entry.device->close();
  DeviceList.clear();
  DeviceFound = false;
  adopted_ = false;
}

void Session::openSelected() {
  DeviceEntry& entry = DeviceList[static_cast<std::size_t>(SelDevice)];
  if (!entry.device) return;
  if (const Status opened = entry.device->open(); !opened) {
    entry.opened = opened;
    entry.device.reset();
  }
}

// The last target listed wins: for a mouse and two horns, SelDevice becomes 1 and then 2, and the
// first horn is closed again.
bool Session::HidCtlEnumerate(const HidDeviceInfo& device, int index) {
  const QString text = entryText(device);
  const bool target = isTarget(device);
  DeviceEntry entry;
  entry.info = device;
  entry.target = target;
  if (target) {
    entry.text = text + QStringLiteral("<== Get Target Device");
    log(QStringLiteral("Get Target Device ==> ") + text);
    // The entry is appended further down, so the present size is the index it will get.
    SelDevice = static_cast<std::int32_t>(DeviceList.size());
    DeviceFound = true;
  } else {
    entry.text = text;
  }

  entry.device = controller_.checkOutByIndex(index);
  if (target) {
    // Only the target in use is opened (and locked): the other devices are
    // listed, not used, and a horn passed over for a later one is closed
    // again, free for other programs.
    if (!entry.device) {
      entry.opened = Error(QStringLiteral("it was unplugged during the scan"), Fault::Device);
    } else if (const Status opened = entry.device->open(); !opened) {
      entry.opened = opened;
      entry.device.reset();
    }
    // The new entry is not in the list yet, so only the horns before it are closed, even when the
    // new one failed to open.
    for (DeviceEntry& earlier : DeviceList)
      if (earlier.target && earlier.device) earlier.device->close();
  }
  DeviceList.push_back(std::move(entry));

  if (DeviceFound) {
    const DeviceEntry& selected = DeviceList[static_cast<std::size_t>(SelDevice)];
    if (selected.device) {
      // Leaves out the report ID byte: an output report of 65 bytes gives a package size of 64.
      packageSize_ = selected.device->info().outputReportLength - 1;
      log(QStringLiteral("package size=>%1").arg(packageSize_));
    }
  }
  return true;
}

// Null covers no selection, a horn that did not open, and report lengths outside the limits;
// targetProblem separates these cases.
HidDevice* Session::target() const {
  if (!DeviceFound || SelDevice < 0 || SelDevice >= static_cast<std::int32_t>(DeviceList.size())) return nullptr;
  HidDevice* device = DeviceList[static_cast<std::size_t>(SelDevice)].device.get();
  if (!device) return nullptr;
  const HidDeviceInfo& info = device->info();
  if (!lengthFits(info.outputReportLength) || !lengthFits(info.inputReportLength)) return nullptr;
  return device;
}

std::optional<TargetProblem> Session::targetProblem() const {
  // No horn found is not a problem reported here; the result is empty, as it is for a usable horn.
  if (!DeviceFound || target()) return {};
  const DeviceEntry& entry = DeviceList[static_cast<std::size_t>(SelDevice)];
  if (!entry.device) {
    // The error is asked for only after a failed open.
    const bool inUse = !entry.opened && entry.opened.error().fault() == Fault::InUse;
    return TargetProblem{inUse ? TargetProblem::Kind::InUse : TargetProblem::Kind::NotAccessible,
                         entry.opened.message(), 0, 0};
  }
  const HidDeviceInfo& info = entry.device->info();
  return TargetProblem{TargetProblem::Kind::ReportsUnfit, QString(), info.inputReportLength, info.outputReportLength};
}

}  // namespace orva
