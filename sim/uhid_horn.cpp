// uhid-horn: the simulated horn as a kernel HID device through /dev/uhid, with
// no USB beneath it. The VM tests use it for what a USB device cannot be: a
// HID device that announces the horn's IDs without any USB device behind it.
// gadget-horn is the horn on USB.
//
//   uhid-horn [--options KEY=VALUE,...] [--delay SECONDS] [--realtime] [--sink]
//
// --sink takes every report and does nothing with it.
//
// The options are the horn's own of --simulate (horn state, noreply, drop=N,
// product, inlen, outlen). On SIGTERM or SIGINT, or after dropping off the
// bus, it destroys the device and prints the horn's state to standard output.
#include "sim/horn.h"
#include "sim/horn_options.h"

#include "orva_settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

bool send(int fd, const uhid_event& ev) {
  return ::write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

int fail(const char* what) {
  std::fprintf(stderr, "uhid-horn: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string optionText;
  double delay = 0;
  bool realtime = false;
  bool sink = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--options" && i + 1 < argc) optionText = argv[++i];
    else if (a == "--delay" && i + 1 < argc) delay = std::strtod(argv[++i], nullptr);
    else if (a == "--realtime") realtime = true;
    else if (a == "--sink") sink = true;
    else {
      std::fprintf(stderr, "usage: uhid-horn [--options KEY=VALUE,...] [--delay SECONDS] [--realtime] [--sink]\n");
      return 2;
    }
  }
  std::string error;
  const auto options = orva::sim::parseHornOptions(optionText, &error);
  if (!options) {
    std::fprintf(stderr, "uhid-horn: %s\n", error.c_str());
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  if (realtime) {
    // uhid has no flow control: a reader that falls 32 reports behind loses
    // reports ("Output queue is full"). At real-time priority on the writer's
    // CPU, the horn takes each report as soon as it is written, as a USB
    // device paces its host; on another CPU it can still fall behind.
    sched_param p{};
    p.sched_priority = 50;
    if (sched_setscheduler(0, SCHED_FIFO, &p) != 0) std::fprintf(stderr, "uhid-horn: no real-time priority\n");
  }
  if (delay > 0) usleep(static_cast<useconds_t>(delay * 1e6));

  const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail("cannot open /dev/uhid");

  const int inputLength = options->inputLength;  // report ID included, as the tool counts
  const std::vector<std::uint8_t> rd = orva::sim::hornReportDescriptor(inputLength - 1, options->outputLength - 1);

  uhid_event ev{};
  ev.type = UHID_CREATE2;
  std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s",
                options->productName.c_str());
  std::snprintf(reinterpret_cast<char*>(ev.u.create2.phys), sizeof ev.u.create2.phys, "uhid-horn");
  ev.u.create2.rd_size = static_cast<__u16>(rd.size());
  ev.u.create2.bus = 0x03;  // USB: hidapi lists only USB and Bluetooth devices
  ev.u.create2.vendor = orva::settings::TargetVendorId;
  ev.u.create2.product = orva::settings::TargetProductId;
  std::memcpy(ev.u.create2.rd_data, rd.data(), rd.size());
  if (!send(fd, ev)) return fail("cannot create the uhid device");

  orva::sim::Horn horn = orva::sim::makeHorn(*options);
  int outputs = 0;

  while (!stopRequested) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) return fail("poll");
    if (ready <= 0) continue;
    uhid_event in{};
    const ssize_t n = ::read(fd, &in, sizeof in);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read");
    }
    if (in.type != UHID_OUTPUT || sink) continue;
    const auto reply = horn.receive(in.u.output.data, in.u.output.size, inputLength);
    if (reply && reply->size() > 1) {
      uhid_event out{};
      out.type = UHID_INPUT2;
      out.u.input2.size = static_cast<__u16>(reply->size() - 1);  // no report ID on the wire
      std::memcpy(out.u.input2.data, reply->data() + 1, reply->size() - 1);
      if (!send(fd, out)) return fail("cannot send an input report");
    }
    if (options->dropAfter >= 0 && ++outputs >= options->dropAfter) break;
  }

  uhid_event destroy{};
  destroy.type = UHID_DESTROY;
  send(fd, destroy);
  ::close(fd);
  std::fputs(orva::sim::describeHorn(horn, 1).c_str(), stdout);
  return 0;
}
