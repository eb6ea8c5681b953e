#include "backends/hidapi_backend.h"

#include "backends/report_lengths.h"
#include "link/device_lock.h"
#include "base/library_loader.h"
#include "backends/hotplug.h"

#include <QTimer>

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#ifdef __linux__
#include <unistd.h>
#endif

namespace orva {

namespace {

// hidapi, loaded on Linux when the real devices are first asked for: a run
// on the simulated horn starts without it and libudev behind it. Linked in
// elsewhere.
struct Hid {
  decltype(&::hid_init) init = nullptr;
  decltype(&::hid_exit) exit = nullptr;
  decltype(&::hid_enumerate) enumerate = nullptr;
  decltype(&::hid_free_enumeration) free_enumeration = nullptr;
  decltype(&::hid_open_path) open_path = nullptr;
  decltype(&::hid_close) close = nullptr;
  decltype(&::hid_write) write = nullptr;
  decltype(&::hid_read_timeout) read_timeout = nullptr;
  decltype(&::hid_error) error = nullptr;
  decltype(&::hid_version_str) version_str = nullptr;
  QString problem;  // why it could not be loaded; empty when it was
};

#define ORVA_HIDAPI_FUNCTIONS(F) F(init) F(exit) F(enumerate) F(free_enumeration) F(open_path) F(close) F(write) F(read_timeout) F(error) F(version_str)

const Hid& hid() {
  static const Hid loaded = [] {
    Hid h;
#ifdef ORVA_HIDAPI_LINKED
#define ORVA_TAKE(name) h.name = &::hid_##name;
    ORVA_HIDAPI_FUNCTIONS(ORVA_TAKE)
#undef ORVA_TAKE
#else
    static QLibrary library(QStringLiteral("hidapi-hidraw"), 0);  // libhidapi-hidraw.so.0; never unloaded
    FunctionLoader resolve(library, QStringLiteral("the HID library"));
#define ORVA_RESOLVE(name) resolve(h.name, "hid_" #name);
    ORVA_HIDAPI_FUNCTIONS(ORVA_RESOLVE)
#undef ORVA_RESOLVE
    h.problem = resolve.problem();
#endif
    return h;
  }();
  return loaded;
}

QString fromWide(const wchar_t* text) { return text ? QString::fromWCharArray(text) : QString(); }


// hidapi's text of the last error, as a clause for our own sentences: on
// Windows it is the system's message, which ends with a full stop.
QString lastError(hid_device* dev) {
  QString text = fromWide(hid().error(dev)).trimmed();
  while (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text.isEmpty() ? QStringLiteral("unknown HID error") : text;
}

class HidapiDevice : public HidDevice {
 public:
  HidapiDevice(HidDeviceInfo info, bool numbered) : info_(std::move(info)), numbered_(numbered) {}
  ~HidapiDevice() override {
    if (dev_) hid().close(dev_);
    lock_.release();  // only once the device is closed
  }

  const HidDeviceInfo& info() const override { return info_; }

  Status open() override {
    if (dev_) return {};
    if (Status locked = lock_.acquire(info_.path); !locked) return locked;
    dev_ = hid().open_path(info_.path.toUtf8().constData());
    if (dev_) return {};
    lock_.release();
    QString reason = fromWide(hid().error(nullptr));
#ifdef __linux__
    const QByteArray path = info_.path.toUtf8();
    if (::access(path.constData(), R_OK | W_OK) != 0) reason = QString::fromLocal8Bit(std::strerror(errno));
#endif
    if (reason.isEmpty()) reason = QStringLiteral("unknown error");
    return Error(reason, Fault::Device);
  }

  void close() override {
    if (dev_) hid().close(dev_);
    dev_ = nullptr;
    lock_.release();
  }

  HidTransfer write(const std::uint8_t* data, int count) override {
    if (!dev_) return Error(QStringLiteral("device is not open"), Fault::Device);
    const int n = hid().write(dev_, data, static_cast<size_t>(count));
    if (n < 0) return Error(lastError(dev_), Fault::Device);
    return n;
  }

  HidTransfer read(std::uint8_t* data, int count) override {
    if (!dev_) return Error(QStringLiteral("device is not open"), Fault::Device);
    return readReportWithId(
        numbered_, data, count,
        [this](std::uint8_t* into, int room) {
          return hid().read_timeout(dev_, into, static_cast<size_t>(room), HidapiController::kReadTimeoutMs);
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
  if (count < 2) return Error(QStringLiteral("no room for a report"), Fault::Device);
  // hidraw delivers the report without its ID byte for devices without
  // numbered reports.
  std::uint8_t* into = numbered ? data : data + 1;
  const int room = numbered ? count : count - 1;
  const int n = rawRead(into, room);
  if (n < 0) return Error(lastError(), Fault::Device);
  if (n == 0) return Error(QStringLiteral("no input report within %1 ms").arg(HidapiController::kReadTimeoutMs), Fault::Device);
  if (numbered) return n;
  data[0] = 0;
  return n + 1;
}

namespace {

// What hidapi says when an enumeration found nothing, as opposed to one
// that could not look.
const QString kNoDevices = QStringLiteral("No HID devices found in the system.");

Error hidUnusable(const QString& why) {
  return Error(QStringLiteral("HID devices cannot be used on this system: %1").arg(why), Fault::Device);
}

}  // namespace

QString HidapiController::libraryText() const {
  if (!hid().problem.isEmpty()) return QStringLiteral("hidapi: ") + hid().problem;
  return QStringLiteral("hidapi ") + QString::fromLatin1(hid().version_str());
}

HidapiController::HidapiController(QObject* parent) : HidController(parent) {
  if (!hid().problem.isEmpty()) {
    initialised_ = hidUnusable(hid().problem);
  } else if (hid().init() != 0) {
    const QString why = fromWide(hid().error(nullptr)).trimmed();
    initialised_ = hidUnusable(why.isEmpty() ? QStringLiteral("hid_init failed") : why);
  }
  // A plug-in raises a burst of device events; they settle into one scan.
  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(100);
  connect(settle_, &QTimer::timeout, this, &HidController::deviceChange);
  if (auto* monitor = HotplugMonitor::create(this))
    connect(monitor, &HotplugMonitor::changed, settle_, qOverload<>(&QTimer::start));
}

HidapiController::~HidapiController() {
  checkNoSessions();
  if (hid().problem.isEmpty()) hid().exit();
}

void HidapiController::enumerate(const EnumerateCallback& callback) {
  present_.clear();
  lastScan_ = initialised_;
  if (!initialised_) return;
  std::map<QString, bool> seen;
  hid_device_info* list = hid().enumerate(0, 0);
  if (!list) {
    const QString why = fromWide(hid().error(nullptr)).trimmed();
    if (!why.isEmpty() && why != kNoDevices) lastScan_ = hidUnusable(why);
  }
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
    if (const auto lengths = reportLengthsOf(path)) {
      p.info.inputReportLength = lengths->input;
      p.info.outputReportLength = lengths->output;
      p.numbered = lengths->numbered;
    }
    present_.push_back(std::move(p));
  }
  hid().free_enumeration(list);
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
