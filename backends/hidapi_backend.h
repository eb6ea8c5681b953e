// The real HID backend on hidapi (hidraw on Linux), with hot-plug.
#pragma once

#include "link/hid_platform.h"

#include <vector>

class QTimer;

namespace orva {

// One input report read through a raw read that returns hidraw's bytes (a
// count, 0 for no report in time, negative for an error). Byte 0 of data is
// always the report ID: devices without numbered reports get a 0 put back.
HidTransfer readReportWithId(bool numbered, std::uint8_t* data, int count,
                             const std::function<int(std::uint8_t* into, int room)>& rawRead,
                             const std::function<QString()>& lastError);

// Device paths sort by name with their runs of ASCII digits compared as
// numbers, so that /dev/hidraw2 comes before /dev/hidraw10. A strict weak
// order, and total: different paths never tie.
bool devicePathLess(const QString& a, const QString& b);

class HidapiController : public HidController {
  Q_OBJECT
 public:
  explicit HidapiController(QObject* parent = nullptr);
  ~HidapiController() override;

  void enumerate(const EnumerateCallback& callback) override;
  std::shared_ptr<HidDevice> checkOutByIndex(int index) override;
  Status lastScan() const override { return lastScan_; }

  QString libraryText() const override;

  // How long a read waits for an input report before it counts as failed.
  static constexpr int kReadTimeoutMs = 1000;

 private:
  struct Present {
    HidDeviceInfo info;
    bool numbered = false;
  };
  std::vector<Present> present_;
  QTimer* settle_ = nullptr;
  Status initialised_;  // hid_init's result
  Status lastScan_;
};

}  // namespace orva
