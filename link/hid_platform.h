// The narrow HID platform interface the tool needs: a controller that lists
// the present HID devices and reports changes of that set, and devices that
// are opened and then write and read whole reports.
#pragma once

#include "base/result.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QThread;

namespace orva {

// What the platform tells about one present HID device. Report lengths count
// the report ID byte, as the layers above always see it at byte 0.
struct HidDeviceInfo {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  QString productName;  // may be empty
  int inputReportLength = 0;
  int outputReportLength = 0;
  QString path;  // where the platform finds it; shown in messages
  QString serialNumber;  // the USB serial number, empty where there is none
};

// Why a device cannot be opened while another program holds it.
inline const QString kDeviceInUse = QStringLiteral("the horn is in use by another program");

// Result of one report write or read: the byte count the platform
// reported, or the reason a technician can read.
using HidTransfer = Result<int>;

// A device is used by one thread at a time; the controller, its enumeration
// and the opening of devices belong to the controller's thread.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  virtual const HidDeviceInfo& info() const = 0;
  // Opens the device for report transfers and takes the horn's lock (one
  // program per horn); fails with why it could not be opened.
  virtual Status open() = 0;
  // Closes it again (and lets another program have it); it stays listed.
  virtual void close() {}
  // Writes one output report; data[0] is the report ID.
  virtual HidTransfer write(const std::uint8_t* data, int count) = 0;
  // Reads one input report into data, report ID at data[0]. Waits a bounded
  // time; no report in that time is a failed read.
  virtual HidTransfer read(std::uint8_t* data, int count) = 0;
};

class HidController : public QObject {
  Q_OBJECT
 public:
  using EnumerateCallback = std::function<bool(const HidDeviceInfo& device, int index)>;

  explicit HidController(QObject* parent = nullptr);
  // The sessions on this controller have gone before it (they hold its
  // devices).
  ~HidController() override;

  // Calls back once per present HID device, in a stable order, until the
  // callback returns false. Indexes refer to this enumeration.
  virtual void enumerate(const EnumerateCallback& callback) = 0;
  // Hands out the device at index of the last enumeration, not yet opened
  // (opening takes the lock); it stays valid after later scans. Null if it
  // has gone meanwhile.
  virtual std::shared_ptr<HidDevice> checkOutByIndex(int index) = 0;
  // Whether the last enumeration could look at all: fails, with the
  // platform's reason, when its HID interface cannot be used (then no
  // device listed means nothing about the horn).
  virtual Status lastScan() const { return {}; }
  // The HID library behind the devices, with its version ("hidapi 0.13.1";
  // "simulated"), for a support bundle.
  virtual QString libraryText() const = 0;

  // Kept by the sessions on this controller, for the rule above.
  void sessionMade() { ++sessions_; }
  void sessionGone() { --sessions_; }

  // The thread that must never wait on a horn: the window gives its GUI
  // thread at start. Every report written or read on it is counted, so that
  // a test can see a handler that reached the horn itself.
  void watchForReports(QThread* thread) { watched_ = thread; }
  // Called by the exchange for each report it writes or reads.
  void reportOnThread(QThread* thread) {
    ++reports_;
    if (thread == watched_.load()) ++reportsOnWatched_;
  }
  int reports() const { return reports_; }
  int reportsOnWatchedThread() const { return reportsOnWatched_; }

 signals:
  // Raised once when the event loop first runs, then on every change of the
  // set of present HID devices.
  void deviceChange();

 protected:
  // A backend that holds a library open checks this first in its destructor,
  // before it lets the library go.
  void checkNoSessions() const;

 private:
  std::atomic<int> sessions_{0};
  std::atomic<QThread*> watched_{nullptr};
  std::atomic<int> reports_{0};
  std::atomic<int> reportsOnWatched_{0};
};

}  // namespace orva
