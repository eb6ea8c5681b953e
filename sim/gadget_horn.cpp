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
//               [--leave-ms MS] [--off-ms MS]
//
// --udc          the device controller (default: the first in /sys/class/udc)
// --product-id   another product of the vendor instead of the horn (0xFF21)
// --sink         take every report and do nothing with it
// --stall-after  take N output reports, then no more while staying plugged
//                in, as a hung horn: the host's writes wait on the bus
// --leave-ms     after "Jump Loader", how long it stays on the bus first,
//                taking reports and answering none, as a loader still
//                writing its flash (default 0)
// --off-ms       how long a restart keeps it off the bus (default 300)
//
// The options are the horn's own of --simulate: the horn's state, noreply,
// product (the USB product string), inlen and outlen (at most 65, one
// full-speed packet and the report ID), drop=N (unplugs after N output
// reports), fwafter and typeafter. After a valid image and "Jump Loader" it
// restarts as the horn does: it leaves the bus (unbind, --leave-ms later),
// and comes back (bind) 300 ms (--off-ms) later with the firmware version of
// fwafter, also in bcdDevice. On SIGTERM or SIGINT, or after unplugging, it
// removes the gadget and prints the horn's state to standard output.
#include "sim/horn.h"
#include "sim/horn_options.h"

#include "orva_settings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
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
// How long a restart keeps it off the bus without --off-ms.
constexpr long kRestartMs = 300;

// Why something failed: what was tried, on what, and the platform's reason.
// None when it worked, so that `if (Error e = step())` reads "if the step failed".
using Error = std::optional<std::string>;

// The failure of what was just tried on path, with errno's reason.
Error systemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A line to standard error: how it says everything but its usage.
void say(const std::string& what) { std::fprintf(stderr, "gadget-horn: %s\n", what.c_str()); }

[[nodiscard]] Error writeFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return systemError("cannot open", path);
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int error = errno;
  ::close(fd);
  errno = error;
  if (n != static_cast<ssize_t>(text.size())) return systemError("cannot write", path);
  return std::nullopt;
}

[[nodiscard]] Error readFile(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("cannot open", path);
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  if (n < 0) return systemError("cannot read", path);
  text->assign(buffer, static_cast<std::size_t>(n));
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return std::nullopt;
}

[[nodiscard]] Error makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return systemError("cannot create", path);
  return std::nullopt;
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
  return text;
}

// The device release number: the firmware version, as the host sees it.
std::string releaseNumber(std::uint8_t major, std::uint8_t minor) { return hex4(unsigned(major) << 8 | minor); }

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
  [[nodiscard]] Error create(const orva::sim::HornOptions& o, unsigned productId, const std::string& manufacturer,
                             const std::string& serial) {
    remove();
    const int reportBytes = std::max(o.inputLength, o.outputLength) - 1;
    const std::vector<std::uint8_t> rd = orva::sim::hornReportDescriptor(o.inputLength - 1, o.outputLength - 1);
    // In order, each folder before what goes into it: a path with text is a
    // file to write, one without a folder to make.
    const std::vector<std::pair<std::string, std::optional<std::string>>> steps = {
        {dir, std::nullopt},
        {dir + "/idVendor", hex4(orva::settings::TargetVendorId)},
        {dir + "/idProduct", hex4(productId)},
        {dir + "/bcdDevice", releaseNumber(o.horn.firmwareMajor, o.horn.firmwareMinor)},
        {dir + "/bcdUSB", "0x0200"},
        // A horn's microcontroller talks full speed, whatever the controller could.
        {dir + "/max_speed", "full-speed"},
        {dir + "/strings/0x409", std::nullopt},
        {dir + "/strings/0x409/manufacturer", manufacturer},
        {dir + "/strings/0x409/product", o.productName},
        {dir + "/strings/0x409/serialnumber", serial},
        {dir + "/configs/c.1", std::nullopt},
        {dir + "/configs/c.1/MaxPower", "100"},
        {function(), std::nullopt},
        {function() + "/protocol", "0"},
        {function() + "/subclass", "0"},
        {function() + "/report_length", std::to_string(reportBytes)},
        {function() + "/report_desc", std::string(rd.begin(), rd.end())},
    };
    for (const auto& [path, text] : steps)
      if (Error e = text ? writeFile(path, *text) : makeDir(path)) return e;
    const std::string at = dir + "/configs/c.1/hid.horn";
    if (::symlink(function().c_str(), at.c_str()) != 0) return systemError("cannot link", at);
    return std::nullopt;
  }

  [[nodiscard]] Error bind(const std::string& udc) { return writeFile(dir + "/UDC", udc); }
  [[nodiscard]] Error setVersion(std::uint8_t major, std::uint8_t minor) {
    return writeFile(dir + "/bcdDevice", releaseNumber(major, minor));
  }
  [[nodiscard]] Error unbind() { return writeFile(dir + "/UDC", "\n"); }

  // The character device the function reads and writes reports through.
  [[nodiscard]] Error node(std::string* path) {
    std::string number, uevent;
    if (Error e = readFile(function() + "/dev", &number)) return e;
    const std::string ueventPath = "/sys/dev/char/" + number + "/uevent";
    if (Error e = readFile(ueventPath, &uevent)) return e;
    const std::size_t at = uevent.find("DEVNAME=");
    if (at == std::string::npos) {
      errno = ENOENT;
      return systemError("no DEVNAME in", ueventPath);
    }
    *path = "/dev/" + uevent.substr(at + 8, uevent.find('\n', at) - at - 8);
    return std::nullopt;
  }

  // Undoes create() as far as it got; what is not there is skipped. Only a
  // folder left behind is worth a line: the next run under the name would
  // trip over it.
  void remove() {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    std::string udc;
    if (!readFile(dir + "/UDC", &udc) && !udc.empty()) (void)unbind();
    ::unlink((dir + "/configs/c.1/hid.horn").c_str());
    ::rmdir((dir + "/configs/c.1/strings/0x409").c_str());
    ::rmdir((dir + "/configs/c.1").c_str());
    ::rmdir(function().c_str());
    ::rmdir((dir + "/strings/0x409").c_str());
    if (::rmdir(dir.c_str()) != 0) say(*systemError("cannot remove", dir));
  }
};

// Waits at most timeoutMs for the events; false on timeout or a stop.
bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  return ready > 0 && (p.revents & events);
}

struct Arguments {
  std::string optionText, udc, manufacturer = "ORVA", serial = "0001";
  unsigned productId = orva::settings::TargetProductId;
  bool sink = false;
  long stallAfter = -1;
  long leaveMs = 0;
  long offMs = kRestartMs;
};

// The command line, or none when it is not one gadget-horn takes.
std::optional<Arguments> parseArguments(int argc, char** argv) {
  Arguments r;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--options" && more) r.optionText = argv[++i];
    else if (a == "--udc" && more) r.udc = argv[++i];
    else if (a == "--manufacturer" && more) r.manufacturer = argv[++i];
    else if (a == "--serial" && more) r.serial = argv[++i];
    else if (a == "--product-id" && more) {
      char* end = nullptr;
      const unsigned long id = std::strtoul(argv[++i], &end, 0);
      if (*end != '\0' || id > 0xFFFF) return std::nullopt;
      r.productId = static_cast<unsigned>(id);
    } else if (a == "--stall-after" && more) {
      char* end = nullptr;
      r.stallAfter = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || r.stallAfter < 0) return std::nullopt;
    } else if ((a == "--leave-ms" || a == "--off-ms") && more) {
      char* end = nullptr;
      const long ms = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || ms < 0 || ms > 600000) return std::nullopt;
      (a == "--leave-ms" ? r.leaveMs : r.offMs) = ms;
    } else if (a == "--sink") r.sink = true;
    else return std::nullopt;
  }
  return r;
}

int usage() {
  std::fprintf(stderr,
               "usage: gadget-horn [--options KEY=VALUE,...] [--udc NAME] [--product-id N] "
               "[--manufacturer TEXT] [--serial TEXT] [--sink] [--stall-after N] [--leave-ms MS] [--off-ms MS]\n");
  return 2;
}

// Why a run ended badly, and its exit status: 2 for options it cannot take,
// 1 for what the machine refused.
struct Failure {
  int status;
  std::string why;
};

// One run of the horn on the bus: serve() plugs it in and answers the host
// until a stop, an unplug or a failure; finish() then cleans up as far as the
// run got. main says why serve() failed in between, before the gadget goes.
class Run {
 public:
  explicit Run(Arguments arguments) : arguments_(std::move(arguments)) {}

  std::optional<Failure> serve() {
    std::string error;
    options_ = orva::sim::parseHornOptions(arguments_.optionText, &error);
    if (!options_) return Failure{2, error};
    if (options_->inputLength - 1 > kFullSpeedPacket || options_->outputLength - 1 > kFullSpeedPacket)
      return Failure{2, "reports of more than " + std::to_string(kFullSpeedPacket) +
                            " bytes do not fit one full-speed packet"};
    udc_ = arguments_.udc.empty() ? firstUdc() : arguments_.udc;
    if (udc_.empty()) return Failure{1, "no USB device controller in /sys/class/udc (is dummy_hcd loaded?)"};

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    gadget_ = Gadget{kGadgets + "/horn-" + udc_};
    if (Error e = gadget_->create(*options_, arguments_.productId, arguments_.manufacturer, arguments_.serial))
      return Failure{1, *e};
    if (Error e = plugIn()) return Failure{1, *e};
    horn_ = orva::sim::makeHorn(*options_);
    if (Error e = answerHost()) return Failure{1, *e};
    return std::nullopt;
  }

  void finish() {
    if (fd_ >= 0) ::close(fd_);
    if (gadget_) gadget_->remove();
    if (horn_) std::fputs(orva::sim::describeHorn(*horn_, 1).c_str(), stdout);
  }

 private:
  // Binds the gadget and opens its node.
  [[nodiscard]] Error plugIn() {
    if (Error e = gadget_->bind(udc_)) return e;
    if (Error e = gadget_->node(&nodePath_)) return e;
    fd_ = ::open(nodePath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return systemError("cannot open", nodePath_);
    return std::nullopt;
  }

  // Restarted into the new firmware: off the bus and back, with the version
  // it now runs. The function's node may come back anew.
  [[nodiscard]] Error restart() {
    // Its loader first finishes: still on the bus, deaf to the host.
    const auto leave = std::chrono::steady_clock::now() + std::chrono::milliseconds(arguments_.leaveMs);
    while (std::chrono::steady_clock::now() < leave && !stopRequested) {
      std::uint8_t dropped[kFullSpeedPacket];
      if (waitFor(fd_, POLLIN, 50)) (void)!::read(fd_, dropped, sizeof dropped);
    }
    ::close(fd_);
    fd_ = -1;
    if (Error e = gadget_->unbind()) return e;
    if (Error e = gadget_->setVersion(horn_->state.firmwareMajor, horn_->state.firmwareMinor)) return e;
    for (long waited = 0; waited < arguments_.offMs && !stopRequested; waited += 50) ::usleep(50 * 1000);
    return plugIn();
  }

  // Hands one output report to the horn and its reply, if any, to the host.
  // A lost reply is the host's to notice: it is said and the run goes on.
  void answer(const std::uint8_t* report, ssize_t length) {
    const auto reply = horn_->receive(report, static_cast<int>(length), options_->inputLength);
    if (!reply || reply->size() <= 1) return;
    const std::size_t bytes = reply->size() - 1;
    if (!waitFor(fd_, POLLOUT, kReplyWaitMs))
      say("the host took no reply for " + std::to_string(kReplyWaitMs) + " ms; this one is dropped");
    else if (::write(fd_, reply->data() + 1, bytes) != static_cast<ssize_t>(bytes))
      say(*systemError("cannot write a reply to", nodePath_));
  }

  // Takes the host's output reports until a stop or an unplug.
  [[nodiscard]] Error answerHost() {
    int restarts = horn_->state.restarts;
    int outputs = 0;
    std::uint8_t report[1 + kFullSpeedPacket];
    while (!stopRequested) {
      if (arguments_.stallAfter >= 0 && outputs >= arguments_.stallAfter) {
        // Hung: the endpoint's requests stay full, the controller NAKs.
        ::usleep(200 * 1000);
        continue;
      }
      if (!waitFor(fd_, POLLIN, 200)) continue;
      // The report as the host sent it, without an ID on the wire; the horn
      // code counts the ID byte at 0, as the tool does.
      const ssize_t n = ::read(fd_, report + 1, kFullSpeedPacket);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return systemError("cannot read from", nodePath_);
      }
      report[0] = 0;
      if (!arguments_.sink) answer(report, n + 1);
      ++outputs;
      if (horn_->state.restarts != restarts) {
        restarts = horn_->state.restarts;
        if (Error e = restart()) return e;
        continue;
      }
      if (options_->dropAfter >= 0 && outputs >= options_->dropAfter) {
        // Pulled out: the host sees the device go at once, in the middle of
        // whatever it was sending. Failing that is said, but the run has
        // ended as asked.
        if (Error e = gadget_->unbind()) say(*e);
        break;
      }
    }
    return std::nullopt;
  }

  const Arguments arguments_;
  std::optional<orva::sim::HornOptions> options_;
  std::string udc_;
  std::optional<Gadget> gadget_;         // once it is being created: removed at the end
  std::string nodePath_;
  int fd_ = -1;
  std::optional<orva::sim::Horn> horn_;  // once on the bus: its state printed at the end
};

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = parseArguments(argc, argv);
  if (!arguments) return usage();
  Run run(*arguments);
  const std::optional<Failure> failure = run.serve();
  if (failure) say(failure->why);
  run.finish();
  return failure ? failure->status : 0;
}
