// The tool's link to one horn: the report buffers, the command frame with
// its key and checksum, the report exchange, device discovery, and the
// horn's settings as last reported. The window owns one for the run, the
// command line one, and one more per horn when it works on several horns at
// once, each in its own thread (see jobs/runner.h). Data handed from one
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
};

// Why the found target cannot take commands: a short text for the device
// label and the whole story for the status bar and the command line.
struct TargetProblem {
  QString brief;
  QString detail;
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

  // ---- command frame and report exchange ----
  std::array<std::uint8_t, kBufferSize> SendBuf{};
  std::array<std::uint8_t, kBufferSize> ReadBuf{};
  std::int32_t OutLen = 0;
  std::int32_t InLen = 0;
  std::uint32_t Written = 0;
  std::uint32_t Readed = 0;
  static constexpr const std::array<std::uint8_t, 4>& CommandKey = settings::CommandKey;

  // Zeroes bytes 0 .. len-1 of SendBuf; nothing else.
  void ClearBuffer(int len);
  // Seals the frame whose last key byte is at index len: report ID 0, byte 2
  // = 0x22, the key reversed into len-3 .. len, the checksum after it.
  void MakeSum(int len);
  // Seals the frame in SendBuf and writes it as one output report. Fails
  // when nothing could be sent or the write failed, with the reason.
  Status SendCMD();
  // Reads one input report into ReadBuf (not cleared beforehand); Readed is
  // its length. Fails when no report arrived.
  Status PackRead();
  // Writes bytes 0 .. OutLen-1 of SendBuf as one output report as they stand,
  // without sealing or logging (the data reports of a block transfer).
  Status WriteReport();
  // The same to a device the caller looked up once with transferTarget(),
  // for a run of data reports (null: none was there).
  Status WriteReport(HidDevice* device);
  // The failure of a command or report with no horn to take it.
  static Error notPresent();
  HidDevice* transferTarget() const { return target(); }

  // ---- the horns present, as the operations and the front ends see them ----
  // One scan (GetHidCtlDevice); true when a horn was found.
  bool scan() { return GetHidCtlDevice(); }
  // Every HID device of the last scan, in its order.
  const std::vector<DeviceEntry>& devices() const { return DeviceList; }
  // A horn was found, and one of the entries is the horn in use.
  bool found() const { return DeviceFound; }
  // The index of the horn in use among devices(), and its entry (null when
  // there is none).
  int selected() const { return SelDevice; }
  const DeviceEntry* selectedEntry() const;

  // ---- device discovery ----
  std::vector<DeviceEntry> DeviceList;
  bool DeviceFound = false;
  std::int32_t SelDevice = 0;
  std::int32_t PackageSize = 0;

  // One scan: releases the old entries, lists every present HID device,
  // finds the target and opens it. Returns DeviceFound. On the controller's
  // thread, and never on a session that adopted its horn.
  bool GetHidCtlDevice();
  // Per-device step of a scan. Always true: the scan covers every device.
  bool HidCtlEnumerate(const HidDeviceInfo& device, int index);

  // Makes the target at this entry of DeviceList the one in use, where
  // several are present (a scan picks the last one). False if that entry is
  // no target.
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
  HidDevice* target() const;
  void openSelected();

  HidController& controller_;
  LogSink log_;
  Trace* trace_ = nullptr;
  bool adopted_ = false;
};

}  // namespace orva
