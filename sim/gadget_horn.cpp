// gadget-horn: the simulated horn as a USB device. It sets up a USB HID
// gadget through configfs (the horn's vendor and product IDs, manufacturer,
// product and serial strings, a vendor-defined report descriptor, interrupt
// IN and OUT endpoints), binds it to a USB device controller, takes the
// host's output reports from /dev/hidgN and writes its replies there. On a
// machine whose host controller is that device controller's other side
// (dummy_hcd), the host enumerates it and usbhid drives it as hardware.
// Binding is plugging in, unbinding is pulling the cable.
//
//   gadget-horn [--options KEY=VALUE,...] [--udc NAME] [--product-id N]
//               [--manufacturer TEXT] [--serial TEXT] [--sink] [--stall-after N]
//
// --udc          the device controller (default: the first in /sys/class/udc)
// --product-id   another product of the vendor instead of the horn (0xFF21)
// --sink         take every report and do nothing with it
// --stall-after  take N output reports, then no more while staying plugged
//                in, as a hung horn: the host's writes wait on the bus
//
// The options are the horn's own of --simulate: the horn's state, noreply,
// product (the USB product string), inlen and outlen (at most 65, one
// full-speed packet and the report ID), drop=N (unplugs after N output
// reports), fwafter and typeafter. After a valid image and "Jump Loader" it
// restarts as the horn does: it leaves the bus (unbind), and comes back
// (bind) 300 ms later with the firmware version of fwafter, also in
// bcdDevice. On SIGTERM or SIGINT, or after unplugging, it removes the
// gadget and prints the horn's state to standard output.
#include "sim/horn.h"
#include "sim/horn_options.h"

#include "orva_settings.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

const std::string kGadgets = "/sys/kernel/config/usb_gadget";
constexpr int kFullSpeedPacket = 64;
// How long a reply waits for the host to take the previous one. A host that
// has stopped reading loses the reply, as it would with the horn.
constexpr int kReplyWaitMs = 1000;
// How long a restart keeps it off the bus.
constexpr int kRestartMs = 300;

// Why something failed: what was tried, on what, and the platform's reason.
std::string failure;

bool failed(const std::string& what, const std::string& path) {
  failure = what + " " + path + ": " + std::strerror(errno);
  return false;
}

bool writeFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return failed("cannot open", path);
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int error = errno;
  ::close(fd);
  errno = error;
  if (n != static_cast<ssize_t>(text.size())) return failed("cannot write", path);
  return true;
}

bool readFile(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed("cannot open", path);
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  if (n < 0) return failed("cannot read", path);
  text->assign(buffer, static_cast<std::size_t>(n));
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return true;
}

bool makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return failed("cannot create", path);
  return true;
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
  return text;
}

// The first device controller by name, or empty.
std::string firstUdc() {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir("/sys/class/udc")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? std::string() : names.front();
}

struct Gadget {
  std::string dir;  // in configfs
  std::string function() const { return dir + "/functions/hid.horn"; }

  // Creates everything but the binding. Leftovers of a killed run under the
  // same name are removed first.
  bool create(const orva::sim::HornOptions& o, unsigned productId, const std::string& manufacturer,
              const std::string& serial) {
    remove();
    const int reportBytes = std::max(o.inputLength, o.outputLength) - 1;
    const std::vector<std::uint8_t> rd = orva::sim::hornReportDescriptor(o.inputLength - 1, o.outputLength - 1);
    return makeDir(dir) && writeFile(dir + "/idVendor", hex4(orva::settings::TargetVendorId)) &&
           writeFile(dir + "/idProduct", hex4(productId)) &&
           setVersion(o.horn.firmwareMajor, o.horn.firmwareMinor) &&
           writeFile(dir + "/bcdUSB", "0x0200") &&
           // A horn's microcontroller talks full speed, whatever the controller could.
           writeFile(dir + "/max_speed", "full-speed") && makeDir(dir + "/strings/0x409") &&
           writeFile(dir + "/strings/0x409/manufacturer", manufacturer) &&
           writeFile(dir + "/strings/0x409/product", o.productName) &&
           writeFile(dir + "/strings/0x409/serialnumber", serial) && makeDir(dir + "/configs/c.1") &&
           writeFile(dir + "/configs/c.1/MaxPower", "100") && makeDir(function()) &&
           writeFile(function() + "/protocol", "0") && writeFile(function() + "/subclass", "0") &&
           writeFile(function() + "/report_length", std::to_string(reportBytes)) &&
           writeFile(function() + "/report_desc", std::string(rd.begin(), rd.end())) &&
           link();
  }

  bool link() {
    const std::string at = dir + "/configs/c.1/hid.horn";
    if (::symlink(function().c_str(), at.c_str()) != 0) return failed("cannot link", at);
    return true;
  }

  bool bind(const std::string& udc) { return writeFile(dir + "/UDC", udc); }
  // The device release number: the firmware version, as the host sees it.
  bool setVersion(std::uint8_t major, std::uint8_t minor) {
    return writeFile(dir + "/bcdDevice", hex4(unsigned(major) << 8 | minor));
  }
  bool unbind() { return writeFile(dir + "/UDC", "\n"); }

  // The character device the function reads and writes reports through.
  bool node(std::string* path) {
    std::string number, uevent;
    if (!readFile(function() + "/dev", &number)) return false;
    if (!readFile("/sys/dev/char/" + number + "/uevent", &uevent)) return false;
    const std::size_t at = uevent.find("DEVNAME=");
    if (at == std::string::npos) {
      errno = ENOENT;
      return failed("no DEVNAME in", "/sys/dev/char/" + number + "/uevent");
    }
    *path = "/dev/" + uevent.substr(at + 8, uevent.find('\n', at) - at - 8);
    return true;
  }

  // Undoes create() as far as it got; what is not there is skipped.
  void remove() {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    std::string udc;
    if (readFile(dir + "/UDC", &udc) && !udc.empty()) unbind();
    ::unlink((dir + "/configs/c.1/hid.horn").c_str());
    ::rmdir((dir + "/configs/c.1/strings/0x409").c_str());
    ::rmdir((dir + "/configs/c.1").c_str());
    ::rmdir(function().c_str());
    ::rmdir((dir + "/strings/0x409").c_str());
    if (::rmdir(dir.c_str()) != 0) {
      failed("cannot remove", dir);
      std::fprintf(stderr, "gadget-horn: %s\n", failure.c_str());
    }
  }
};

// Waits at most timeoutMs for the events; false on timeout or a stop.
bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  return ready > 0 && (p.revents & events);
}

int usage() {
  std::fprintf(stderr,
               "usage: gadget-horn [--options KEY=VALUE,...] [--udc NAME] [--product-id N] "
               "[--manufacturer TEXT] [--serial TEXT] [--sink] [--stall-after N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string optionText, udc, manufacturer = "ORVA", serial = "0001";
  unsigned productId = orva::settings::TargetProductId;
  bool sink = false;
  long stallAfter = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--options" && more) optionText = argv[++i];
    else if (a == "--udc" && more) udc = argv[++i];
    else if (a == "--manufacturer" && more) manufacturer = argv[++i];
    else if (a == "--serial" && more) serial = argv[++i];
    else if (a == "--product-id" && more) {
      char* end = nullptr;
      const unsigned long id = std::strtoul(argv[++i], &end, 0);
      if (*end != '\0' || id > 0xFFFF) return usage();
      productId = static_cast<unsigned>(id);
    } else if (a == "--stall-after" && more) {
      char* end = nullptr;
      stallAfter = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || stallAfter < 0) return usage();
    } else if (a == "--sink") sink = true;
    else return usage();
  }
  std::string error;
  const auto options = orva::sim::parseHornOptions(optionText, &error);
  if (!options) {
    std::fprintf(stderr, "gadget-horn: %s\n", error.c_str());
    return 2;
  }
  const int inputLength = options->inputLength;
  if (inputLength - 1 > kFullSpeedPacket || options->outputLength - 1 > kFullSpeedPacket) {
    std::fprintf(stderr, "gadget-horn: reports of more than %d bytes do not fit one full-speed packet\n",
                 kFullSpeedPacket);
    return 2;
  }
  if (udc.empty()) udc = firstUdc();
  if (udc.empty()) {
    std::fprintf(stderr, "gadget-horn: no USB device controller in /sys/class/udc (is dummy_hcd loaded?)\n");
    return 1;
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  Gadget gadget{kGadgets + "/horn-" + udc};
  std::string nodePath;
  if (!gadget.create(*options, productId, manufacturer, serial) || !gadget.bind(udc) || !gadget.node(&nodePath)) {
    std::fprintf(stderr, "gadget-horn: %s\n", failure.c_str());
    gadget.remove();
    return 1;
  }
  int fd = ::open(nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failed("cannot open", nodePath);
    std::fprintf(stderr, "gadget-horn: %s\n", failure.c_str());
    gadget.remove();
    return 1;
  }

  orva::sim::Horn horn = orva::sim::makeHorn(*options);
  int restarts = horn.state.restarts;
  int outputs = 0;
  int status = 0;
  std::uint8_t report[1 + kFullSpeedPacket];

  while (!stopRequested) {
    if (stallAfter >= 0 && outputs >= stallAfter) {
      // Hung: the endpoint's requests stay full, the controller NAKs.
      ::usleep(200 * 1000);
      continue;
    }
    if (!waitFor(fd, POLLIN, 200)) continue;
    // The report as the host sent it, without an ID on the wire; the horn
    // code counts the ID byte at 0, as the tool does.
    const ssize_t n = ::read(fd, report + 1, kFullSpeedPacket);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failed("cannot read from", nodePath);
      std::fprintf(stderr, "gadget-horn: %s\n", failure.c_str());
      status = 1;
      break;
    }
    report[0] = 0;
    if (!sink) {
      const auto reply = horn.receive(report, static_cast<int>(n) + 1, inputLength);
      if (reply && reply->size() > 1) {
        const std::size_t bytes = reply->size() - 1;
        if (!waitFor(fd, POLLOUT, kReplyWaitMs)) {
          std::fprintf(stderr, "gadget-horn: the host took no reply for %d ms; this one is dropped\n", kReplyWaitMs);
        } else if (::write(fd, reply->data() + 1, bytes) != static_cast<ssize_t>(bytes)) {
          failed("cannot write a reply to", nodePath);
          std::fprintf(stderr, "gadget-horn: %s\n", failure.c_str());
        }
      }
    }
    ++outputs;
    if (horn.state.restarts != restarts) {
      // Restarted into the new firmware: off the bus and back, with the
      // version it now runs. The function's node may come back anew.
      restarts = horn.state.restarts;
      ::close(fd);
      fd = -1;
      if (!gadget.unbind() || !gadget.setVersion(horn.state.firmwareMajor, horn.state.firmwareMinor)) {
        std::fprintf(stderr, "gadget-horn: %s\n", failure.c_str());
        status = 1;
        break;
      }
      for (int waited = 0; waited < kRestartMs && !stopRequested; waited += 50) ::usleep(50 * 1000);
      if (!gadget.bind(udc) || !gadget.node(&nodePath)) {
        std::fprintf(stderr, "gadget-horn: %s\n", failure.c_str());
        status = 1;
        break;
      }
      fd = ::open(nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        failed("cannot open", nodePath);
        std::fprintf(stderr, "gadget-horn: %s\n", failure.c_str());
        status = 1;
        break;
      }
      continue;
    }
    if (options->dropAfter >= 0 && outputs >= options->dropAfter) {
      // Pulled out: the host sees the device go at once, in the middle of
      // whatever it was sending.
      if (!gadget.unbind()) std::fprintf(stderr, "gadget-horn: %s\n", failure.c_str());
      break;
    }
  }

  if (fd >= 0) ::close(fd);
  gadget.remove();
  std::fputs(orva::sim::describeHorn(horn, 1).c_str(), stdout);
  return status;
}
