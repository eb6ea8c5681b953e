#include "link/hidapi_backend.h"

#include "link/descriptor.h"
#include "link/device_lock.h"
#include "link/hotplug.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#ifdef __linux__
#include <unistd.h>
#endif
#ifdef _WIN32
// clang-format off
#include <windows.h>
// MinGW's HID headers declare C functions without saying so.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on
#endif

namespace orva {

namespace {

QString fromWide(const wchar_t* text) { return text ? QString::fromWCharArray(text) : QString(); }

#ifdef _WIN32
// Whether any report of one kind carries a report ID, from the class driver's
// value and button capabilities.
bool numberedReports(PHIDP_PREPARSED_DATA data, HIDP_REPORT_TYPE type, USHORT values, USHORT buttons) {
  std::vector<HIDP_VALUE_CAPS> valueCaps(values);
  USHORT n = values;
  if (n && HidP_GetValueCaps(type, valueCaps.data(), &n, data) == HIDP_STATUS_SUCCESS)
    for (USHORT i = 0; i < n; ++i)
      if (valueCaps[i].ReportID != 0) return true;
  std::vector<HIDP_BUTTON_CAPS> buttonCaps(buttons);
  n = buttons;
  if (n && HidP_GetButtonCaps(type, buttonCaps.data(), &n, data) == HIDP_STATUS_SUCCESS)
    for (USHORT i = 0; i < n; ++i)
      if (buttonCaps[i].ReportID != 0) return true;
  return false;
}
#endif

QString lastError(hid_device* dev) {
  const QString text = fromWide(hid_error(dev));
  return text.isEmpty() ? QStringLiteral("unknown HID error") : text;
}

std::optional<ReportLengths> lengthsOf(const QString& path) {
#ifdef __linux__
  // hidraw: the kernel publishes the descriptor in sysfs, readable without
  // opening the device.
  const QString node = QFileInfo(path).fileName();
  QFile file(QStringLiteral("/sys/class/hidraw/%1/device/report_descriptor").arg(node));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  return parseReportDescriptor(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
#elif defined(_WIN32)
  // Windows: the HID class driver has parsed the descriptor; its capabilities
  // give the longest reports (report ID byte included, as here) and whether
  // reports are numbered. Opening without access rights needs no permission
  // and leaves the device to whoever uses it.
  const std::wstring name = path.toStdWString();
  HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<ReportLengths> lengths;
  PHIDP_PREPARSED_DATA data = nullptr;
  if (HidD_GetPreparsedData(handle, &data)) {
    HIDP_CAPS caps{};
    if (HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS) {
      ReportLengths found;
      found.input = caps.InputReportByteLength;
      found.output = caps.OutputReportByteLength;
      found.numbered = numberedReports(data, HidP_Input, caps.NumberInputValueCaps, caps.NumberInputButtonCaps) ||
                       numberedReports(data, HidP_Output, caps.NumberOutputValueCaps, caps.NumberOutputButtonCaps);
      lengths = found;
    }
    HidD_FreePreparsedData(data);
  }
  CloseHandle(handle);
  return lengths;
#elif HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
  hid_device* dev = hid_open_path(path.toUtf8().constData());
  if (!dev) return std::nullopt;
  unsigned char buffer[HID_API_MAX_REPORT_DESCRIPTOR_SIZE];
  const int n = hid_get_report_descriptor(dev, buffer, sizeof buffer);
  hid_close(dev);
  if (n < 0) return std::nullopt;
  return parseReportDescriptor(buffer, static_cast<std::size_t>(n));
#else
  (void)path;
  return std::nullopt;
#endif
}

class HidapiDevice : public HidDevice {
 public:
  HidapiDevice(HidDeviceInfo info, bool numbered) : info_(std::move(info)), numbered_(numbered) {}
  ~HidapiDevice() override {
    if (dev_) hid_close(dev_);
    lock_.release();  // only once the device is closed
  }

  const HidDeviceInfo& info() const override { return info_; }

  QString open() override {
    if (dev_) return {};
    if (const QString error = lock_.acquire(info_.path); !error.isEmpty()) return error;
    dev_ = hid_open_path(info_.path.toUtf8().constData());
    if (dev_) return {};
    lock_.release();
    QString reason = fromWide(hid_error(nullptr));
#ifdef __linux__
    const QByteArray path = info_.path.toUtf8();
    if (::access(path.constData(), R_OK | W_OK) != 0) reason = QString::fromLocal8Bit(std::strerror(errno));
#endif
    if (reason.isEmpty()) reason = QStringLiteral("unknown error");
    return reason;
  }

  void close() override {
    if (dev_) hid_close(dev_);
    dev_ = nullptr;
    lock_.release();
  }

  HidTransfer write(const std::uint8_t* data, int count) override {
    if (!dev_) return {false, 0, QStringLiteral("device is not open")};
    const int n = hid_write(dev_, data, static_cast<size_t>(count));
    if (n < 0) return {false, 0, lastError(dev_)};
    return {true, n, {}};
  }

  HidTransfer read(std::uint8_t* data, int count) override {
    if (!dev_) return {false, 0, QStringLiteral("device is not open")};
    return readReportWithId(
        numbered_, data, count,
        [this](std::uint8_t* into, int room) {
          return hid_read_timeout(dev_, into, static_cast<size_t>(room), HidapiController::kReadTimeoutMs);
        },
        [this] { return lastError(dev_); });
  }

 private:
  HidDeviceInfo info_;
  bool numbered_;
  DeviceLock lock_;
  hid_device* dev_ = nullptr;
};

bool asciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// Compares the runs of digits a[i..ei) and b[j..ej) by their value, of any
// length: leading zeros dropped, then the longer run is the larger number.
int compareNumbers(const QString& a, qsizetype i, qsizetype ei, const QString& b, qsizetype j, qsizetype ej) {
  while (i < ei && a[i] == QLatin1Char('0')) ++i;
  while (j < ej && b[j] == QLatin1Char('0')) ++j;
  if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
  for (; i < ei; ++i, ++j)
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
  return 0;
}

}  // namespace

bool devicePathLess(const QString& a, const QString& b) {
  // Each path is a sequence of pieces: a run of ASCII digits, or one other
  // UTF-16 unit. A run sorts where its first digit would among the other
  // units, and against another run by value.
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (asciiDigit(a[i]) && asciiDigit(b[j])) {
      qsizetype ei = i, ej = j;
      while (ei < a.size() && asciiDigit(a[ei])) ++ei;
      while (ej < b.size() && asciiDigit(b[ej])) ++ej;
      if (const int c = compareNumbers(a, i, ei, b, j, ej); c != 0) return c < 0;
      i = ei;
      j = ej;
    } else {
      // A digit against anything else: every ASCII digit sorts alike here.
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  if (i < a.size() || j < b.size()) return j < b.size() && i == a.size();  // a prefix sorts first
  // Equal but for leading zeros: the plain text decides, so that no two
  // different paths tie.
  return a < b;
}

HidTransfer readReportWithId(bool numbered, std::uint8_t* data, int count,
                             const std::function<int(std::uint8_t*, int)>& rawRead,
                             const std::function<QString()>& lastError) {
  if (count < 2) return {false, 0, QStringLiteral("no room for a report")};
  // hidraw delivers the report without its ID byte for devices without
  // numbered reports.
  std::uint8_t* into = numbered ? data : data + 1;
  const int room = numbered ? count : count - 1;
  const int n = rawRead(into, room);
  if (n < 0) return {false, 0, lastError()};
  if (n == 0) return {false, 0, QStringLiteral("no input report within %1 ms").arg(HidapiController::kReadTimeoutMs)};
  if (numbered) return {true, n, {}};
  data[0] = 0;
  return {true, n + 1, {}};
}

HidapiController::HidapiController(QObject* parent) : HidController(parent) {
  hid_init();
  // A plug-in raises a burst of device events; they settle into one scan.
  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(100);
  connect(settle_, &QTimer::timeout, this, &HidController::deviceChange);
  if (auto* monitor = HotplugMonitor::create(this))
    connect(monitor, &HotplugMonitor::changed, settle_, qOverload<>(&QTimer::start));
}

HidapiController::~HidapiController() { hid_exit(); }

void HidapiController::enumerate(const EnumerateCallback& callback) {
  present_.clear();
  std::map<QString, bool> seen;
  hid_device_info* list = hid_enumerate(0, 0);
  for (hid_device_info* d = list; d; d = d->next) {
    const QString path = QString::fromUtf8(d->path);
    if (seen.count(path)) continue;  // one entry per device, not per usage
    seen[path] = true;
    Present p;
    p.info.vendorId = d->vendor_id;
    p.info.productId = d->product_id;
    p.info.productName = fromWide(d->product_string);
    p.info.path = path;
    p.info.serialNumber = fromWide(d->serial_number);
    if (const auto lengths = lengthsOf(path)) {
      p.info.inputReportLength = lengths->input;
      p.info.outputReportLength = lengths->output;
      p.numbered = lengths->numbered;
    }
    present_.push_back(std::move(p));
  }
  hid_free_enumeration(list);
  std::stable_sort(present_.begin(), present_.end(),
                   [](const Present& a, const Present& b) { return devicePathLess(a.info.path, b.info.path); });

  for (int i = 0; i < static_cast<int>(present_.size()); ++i)
    if (!callback(present_[static_cast<std::size_t>(i)].info, i)) break;
}

std::shared_ptr<HidDevice> HidapiController::checkOutByIndex(int index) {
  if (index < 0 || index >= static_cast<int>(present_.size())) return nullptr;
  const Present& p = present_[static_cast<std::size_t>(index)];
  return std::make_shared<HidapiDevice>(p.info, p.numbered);
}

}  // namespace orva
