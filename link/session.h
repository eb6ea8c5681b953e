// The tool's link to one horn: device discovery, the command frame with its
// key and checksum, and the report exchange. The report buffer and the
// device list stay inside; the rooms that speak the protocol send a command,
// read a report, write data reports and pick a horn. The window and the
// command line each own one for the run, which scans; each job (an operation
// of the window, a horn of --all) gets one more that adopts its horn and
// runs in a thread of its own (see jobs/runner.h). Data handed from one
// step to the next, such as a firmware image, is passed as a value, never
// left here. Field and operation names are the protocol's own vocabulary.
#pragma once

#include "link/hid_platform.h"
#include "link/protocol.h"

#include "orva_settings.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orva {

class Trace;

// One present HID device, as a scan listed it.
struct DeviceEntry {
  QString text;                        // shown in the device list
  HidDeviceInfo info;                  // what the platform told of it
  bool target = false;                 // a horn
  std::shared_ptr<HidDevice> device;   // held until the next scan; null if it could not be reserved
  Status opened;                       // why the target could not be opened, when it could not
  bool late = false;                   // the scan did not finish in the time given: it tells nothing
};

// Why the found target cannot take commands, as a kind and the facts that
// go with it; the front ends say it in their own words.
struct TargetProblem {
  enum class Kind {
    InUse,          // another program holds it
    NotAccessible,  // the system refused to open it (its access rights)
    ReportsUnfit,   // its reports are shorter or longer than a frame allows
  };
  Kind kind = Kind::NotAccessible;
  QString reason;                                     // the system's, for InUse and NotAccessible
  int inputReportLength = 0, outputReportLength = 0;  // for ReportsUnfit
};

class Session {
 public:
  static constexpr int kBufferSize = protocol::kBufferSize;
  static constexpr int kFrameEnd = protocol::kFrameEnd;
  static constexpr int kMinReportLength = protocol::kMinReportLength;
  static constexpr int kMaxReportLength = protocol::kMaxReportLength;

  using LogSink = std::function<void(const QString& line)>;

  explicit Session(HidController& controller);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  HidController& controller() { return controller_; }
  void setLog(LogSink sink) { log_ = std::move(sink); }
  // Every report written and read goes to the trace, when one is set.
  void setTrace(Trace* trace) { trace_ = trace; }
  Trace* trace() const { return trace_; }

  // ---- the exchange with the horn in use ----
  // One byte of a command frame, at its position.
  struct FrameByte {
    int at;
    std::uint8_t value;
  };
  // One input report as it arrived: bytes 0 .. length-1 (report ID at 0);
  // the rest of the array is not part of it.
  struct Report {
    std::array<std::uint8_t, kBufferSize> bytes{};
    std::uint32_t length = 0;
  };

  // Sends one command as an output report: the frame's first packageSize()
  // bytes cleared, the command and these bytes set, then sealed with report
  // ID 0, the marker, the key reversed at 31..34 and the checksum after it.
  // The report's last byte is out of the clearing's reach and keeps what the
  // buffer last held there; the horn never reads it. Fails when nothing could
  // be sent or the write failed, with the reason.
  Status sendCommand(protocol::Command command, const std::vector<FrameByte>& bytes = {});
  // Reads one input report. Fails when none arrived, with the reason.
  Result<Report> readReport();
  // Data bytes per output report: its length less the report ID (0 before a
  // horn was found; the last found horn's after it is gone).
  int packageSize() const { return packageSize_; }
  // The horn in use when it can take reports, looked up once for a run of
  // data reports (null: none is there).
  HidDevice* transferTarget() const { return target(); }
  // Writes one data report to that device: report ID 0, the payload at
  // 1 .. n, no seal and no log. Past n the report carries what the previous
  // one carried there, as the horn's loader expects of the last report.
  Status writeData(HidDevice* device, std::span<const std::uint8_t> payload);
  // The failure of a command or report with no horn to take it.
  static Error notPresent();

  // ---- the horns present ----
  // One scan: releases the old entries, lists every present HID device,
  // finds the horn and opens it; true when one was found. On the
  // controller's thread, and never on a session that adopted its horn.
  bool scan() { return GetHidCtlDevice(); }
  // Every HID device of the last scan, in its order.
  const std::vector<DeviceEntry>& devices() const { return DeviceList; }
  // A horn was found, and one of the entries is the horn in use.
  bool found() const { return DeviceFound; }
  // The last scan could look at the HID devices at all; when not, why (no
  // horn found then says nothing about the horn).
  const Status& scanned() const { return scanned_; }
  // The index of the horn in use among devices(), and its entry (null when
  // there is none).
  int selected() const { return SelDevice; }
  const DeviceEntry* selectedEntry() const;
  // Makes the horn at this entry of devices() the one in use, where several
  // are present (a scan picks the last one). False if that entry is no horn.
  bool selectTarget(int entryIndex);

  // A session for one horn of several: the entry, its device checked out
  // and opened on the controller's thread, becomes its only device and the
  // target in use. Such a session never scans (scans belong to the
  // controller's thread, and would free the devices of other jobs); it may
  // then run in a thread of its own.
  void adopt(DeviceEntry entry);
  bool adopted() const { return adopted_; }
  // Closes and lets go of the devices of the last scan or adoption, so that
  // the horn can be opened again (by another program, or after a restart).
  void release();

  // None when the target was found and can take commands, or none was found.
  std::optional<TargetProblem> targetProblem() const;
  // The target can take commands: found, reserved, opened, report lengths
  // that fit the buffers and a frame.
  bool targetReady() const { return target() != nullptr; }

  static QString entryText(const HidDeviceInfo& device);
  // A USB ID as four upper-case hexadecimal digits, as the device list shows it.
  static QString hex4(std::uint16_t value);
  static bool isTarget(const HidDeviceInfo& device);
  void log(const QString& line) const;

 private:
  static constexpr const std::array<std::uint8_t, 4>& CommandKey = settings::CommandKey;

  // The scan (GetHidCtlDevice) and its step for each device; the step
  // always returns true: the scan covers every device.
  bool GetHidCtlDevice();
  bool HidCtlEnumerate(const HidDeviceInfo& device, int index);
  // Zeroes bytes 0 .. len-1 of SendBuf; nothing else.
  void ClearBuffer(int len);
  // Seals the frame whose last key byte is at index len.
  void MakeSum(int len);
  // Writes the whole output report from SendBuf as it stands; the bytes
  // the platform took.
  Result<int> WriteReport(HidDevice* device);
  HidDevice* target() const;
  void openSelected();

  // The output report is built here and kept between reports: what a
  // report leaves past the bytes the next one sets goes out again.
  std::array<std::uint8_t, kBufferSize> SendBuf{};
  std::vector<DeviceEntry> DeviceList;
  bool DeviceFound = false;
  std::int32_t SelDevice = 0;
  std::int32_t packageSize_ = 0;
  Status scanned_;

  HidController& controller_;
  LogSink log_;
  Trace* trace_ = nullptr;
  bool adopted_ = false;
};

}  // namespace orva
