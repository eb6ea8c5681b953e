#include "sim/bus_line.h"

#include "base/files.h"
#include "base/library_loader.h"
#include "bus/termios_rates.h"

#include <modbus.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace orva::sim {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

namespace {

// libmodbus, loaded when a simulated bus is first served: the window's start
// does without it.
struct Mb {
  decltype(&::modbus_free) free = nullptr;
  decltype(&::modbus_mapping_free) mapping_free = nullptr;
  decltype(&::modbus_new_rtu) new_rtu = nullptr;
  decltype(&::modbus_set_socket) set_socket = nullptr;
  decltype(&::modbus_set_indication_timeout) set_indication_timeout = nullptr;
  decltype(&::modbus_set_byte_timeout) set_byte_timeout = nullptr;
  decltype(&::modbus_reply_exception) reply_exception = nullptr;
  decltype(&::modbus_reply) reply = nullptr;
  decltype(&::modbus_set_slave) set_slave = nullptr;
  decltype(&::modbus_set_response_timeout) set_response_timeout = nullptr;
  decltype(&::modbus_receive) receive = nullptr;
  decltype(&::modbus_mapping_new) mapping_new = nullptr;
  QString error;  // why it could not be loaded; empty when it was
};

const Mb& mb() {
  static const Mb loaded = [] {
    Mb m;
    static QLibrary library(QStringLiteral("modbus"), 5);  // libmodbus.so.5; never unloaded
    FunctionLoader resolve(library, QStringLiteral("the Modbus library"));
    resolve(m.free, "modbus_free");
    resolve(m.mapping_free, "modbus_mapping_free");
    resolve(m.new_rtu, "modbus_new_rtu");
    resolve(m.set_socket, "modbus_set_socket");
    resolve(m.set_indication_timeout, "modbus_set_indication_timeout");
    resolve(m.set_byte_timeout, "modbus_set_byte_timeout");
    resolve(m.reply_exception, "modbus_reply_exception");
    resolve(m.reply, "modbus_reply");
    resolve(m.set_slave, "modbus_set_slave");
    resolve(m.set_response_timeout, "modbus_set_response_timeout");
    resolve(m.receive, "modbus_receive");
    resolve(m.mapping_new, "modbus_mapping_new");
    m.error = resolve.problem();
    return m;
  }();
  return loaded;
}

// The bits of bytes sent back to back: start bit, 8 data bits from the
// least significant, parity bit, stop bits.
std::vector<std::uint8_t> bitsOf(const std::vector<std::uint8_t>& bytes, const bus::LineSettings& line) {
  std::vector<std::uint8_t> bits;
  bits.reserve(bytes.size() * static_cast<std::size_t>(line.bitsPerCharacter()));
  for (const std::uint8_t b : bytes) {
    bits.push_back(0);
    int ones = 0;
    for (int k = 0; k < 8; ++k) {
      const int bit = (b >> k) & 1;
      ones += bit;
      bits.push_back(static_cast<std::uint8_t>(bit));
    }
    if (line.parity != 'N') bits.push_back(static_cast<std::uint8_t>(line.parity == 'E' ? ones & 1 : !(ones & 1)));
    for (int k = 0; k < line.stopBits; ++k) bits.push_back(1);
  }
  return bits;
}

}  // namespace

std::vector<Sampled> resample(const std::vector<std::uint8_t>& bytes, const bus::LineSettings& from,
                              const bus::LineSettings& to) {
  const std::vector<std::uint8_t> bits = bitsOf(bytes, from);
  const double T = 1.0 / from.baudRate;  // a bit sent
  const double U = 1.0 / to.baudRate;    // a bit received
  const auto n = static_cast<long long>(bits.size());
  // The line idles high before and after.
  const auto level = [&](double t) {
    const auto i = static_cast<long long>(std::floor(t / T));
    return i < 0 || i >= n ? 1 : bits[static_cast<std::size_t>(i)];
  };
  std::vector<Sampled> out;
  double from_t = 0;
  for (;;) {
    // The next falling edge at or after from_t.
    auto i = static_cast<long long>(std::ceil(from_t / T - 1e-9));
    while (i < n && !(bits[static_cast<std::size_t>(i)] == 0 && (i == 0 || bits[static_cast<std::size_t>(i - 1)] == 1))) ++i;
    if (i >= n) break;
    const double t0 = static_cast<double>(i) * T;
    const auto sample = [&](int k) { return level(t0 + (k + 0.5) * U); };
    if (sample(0) != 0) {  // a glitch, no start bit
      from_t = t0 + T;
      continue;
    }
    Sampled s;
    int ones = 0;
    for (int k = 0; k < 8; ++k) {
      const int bit = sample(1 + k);
      ones += bit;
      s.byte = static_cast<std::uint8_t>(s.byte | bit << k);
    }
    int k = 9;
    if (to.parity != 'N') {
      const int expected = to.parity == 'E' ? ones & 1 : !(ones & 1);
      if (sample(k) != expected) s.error = true;
      ++k;
    }
    for (int stop = 0; stop < to.stopBits; ++stop, ++k)
      if (sample(k) != 1) s.error = true;
    s.at = Seconds(t0 + k * U);
    out.push_back(s);
    from_t = t0 + (k - 0.5) * U;  // after the last stop bit's sample
  }
  return out;
}

namespace {

// libmodbus's RTU server reads a frame by its length alone (modbus.c,
// _modbus_receive_msg): the address and the function code, then "meta"
// bytes whose number the function code gives, then as many data bytes as
// the meta bytes say, then the CRC; the silence between frames plays no
// part. A request (an indication) is read by one rule; after a request for
// another address (modbus-rtu.c, _modbus_rtu_receive) the next frame is read
// as that slave's reply (a confirmation), by another rule, and dropped.
// These are libmodbus 3.1.6's rules and its default timeouts.
constexpr std::chrono::milliseconds kLibmodbusByteTimeout{500};      // between the bytes of a frame
constexpr std::chrono::milliseconds kLibmodbusResponseTimeout{500};  // for a reply's first byte; also slept before a flush
constexpr std::size_t kLibmodbusMaxFrame = MODBUS_RTU_MAX_ADU_LENGTH;

// compute_meta_length_after_function
std::size_t metaLength(int function, bool reply) {
  if (!reply) {
    if (function <= MODBUS_FC_WRITE_SINGLE_REGISTER) return 4;
    if (function == MODBUS_FC_WRITE_MULTIPLE_COILS || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) return 5;
    if (function == MODBUS_FC_MASK_WRITE_REGISTER) return 6;
    if (function == MODBUS_FC_WRITE_AND_READ_REGISTERS) return 9;
    return 0;  // Read Exception Status, Report Server ID, and any unknown code
  }
  switch (function) {
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
      return 4;
    case MODBUS_FC_MASK_WRITE_REGISTER:
      return 6;
    default:
      return 1;  // a byte count, or an exception's code
  }
}

// compute_data_length_after_meta, the CRC included.
std::size_t dataLength(const std::vector<std::uint8_t>& frame, bool reply) {
  const int function = frame[1];
  std::size_t length = 0;
  if (!reply) {
    if (function == MODBUS_FC_WRITE_MULTIPLE_COILS || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) length = frame[6];
    else if (function == MODBUS_FC_WRITE_AND_READ_REGISTERS) length = frame[10];
  } else if (function <= MODBUS_FC_READ_INPUT_REGISTERS || function == MODBUS_FC_REPORT_SLAVE_ID ||
             function == MODBUS_FC_WRITE_AND_READ_REGISTERS) {
    length = frame[2];
  }
  return length + 2;
}

// How libmodbus cuts the next frame off the bytes read: more needed, a
// whole frame, or "too many data" after the bytes that said so (the rest
// stays unread).
struct Cut {
  enum class Kind { More, Frame, TooLong };
  Kind kind = Kind::More;
  std::size_t length = 0;
};

Cut cutFrame(const std::vector<std::uint8_t>& bytes, bool reply) {
  if (bytes.size() < 2) return {};
  const std::size_t head = 2 + metaLength(bytes[1], reply);
  if (bytes.size() < head) return {};
  const std::size_t whole = head + dataLength(bytes, reply);
  if (whole > kLibmodbusMaxFrame) return {Cut::Kind::TooLong, head};
  if (bytes.size() < whole) return {};
  return {Cut::Kind::Frame, whole};
}

// modbus_reply sleeps the response timeout and flushes what the port has
// received before it answers an unknown function code (exception 1) or a
// number of values out of range (exception 3 to a read or a multiple write).
bool flushedBefore(const std::vector<std::uint8_t>& reply) {
  if (reply.size() < 3 || !(reply[1] & 0x80)) return false;
  const int function = reply[1] & 0x7F;
  if (reply[2] == MODBUS_EXCEPTION_ILLEGAL_FUNCTION) return true;
  return reply[2] == MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE &&
         (function <= MODBUS_FC_READ_INPUT_REGISTERS || function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
          function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS || function == MODBUS_FC_WRITE_AND_READ_REGISTERS);
}

}  // namespace

// One slave's libmodbus server, fed through a socket pair: the line writes
// what the slave heard into one end, libmodbus reads it from the other and
// writes its reply there.
struct BusLine::Server {
  BusSlave behaviour;
  int address = 1;
  bus::LineSettings line;
  int feed = -1;   // the line's end
  int served = -1;  // libmodbus's end
  modbus_t* modbus = nullptr;
  modbus_mapping_t* registers = nullptr;
  // A slave that reads the line as libmodbus's server does (ignoresNext).
  struct Reader {
    bool replyNext = false;           // after a request for another address
    std::vector<std::uint8_t> frame;  // bytes read towards a frame not yet whole
    Clock::time_point lastByte{};
    Clock::time_point replyAwaited{};  // since when the other slave's reply is awaited
    Clock::time_point flushedUntil{};  // bytes that come before are flushed
  } reader;

  ~Server() {
    if (registers) mb().mapping_free(registers);
    if (modbus) mb().free(modbus);  // not modbus_close: the socket is ours
    if (feed >= 0) ::close(feed);
    if (served >= 0) ::close(served);
  }

  bool renew() {
    if (modbus) mb().free(modbus);
    modbus = mb().new_rtu("/dev/null", 19200, 'E', 8, 1);
    if (!modbus) return false;
    mb().set_socket(modbus, served);
    // Everything the slave heard is in the socket already.
    mb().set_indication_timeout(modbus, 0, 1000);
    mb().set_byte_timeout(modbus, 0, 1000);
    return true;
  }

  // Reads away what is left in fd.
  static std::vector<std::uint8_t> drain(int fd) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[512];
    for (;;) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  }

  // The reply to one request for this slave, if it answers, as libmodbus
  // answers it: the request as libmodbus read it from the socket.
  std::optional<std::vector<std::uint8_t>> respond(const std::uint8_t* request, int length, int slaveAddress) {
    if (behaviour.mute) return std::nullopt;
    registers->tab_registers[0] = static_cast<std::uint16_t>(slaveAddress);
    if (behaviour.exceptionOnly) mb().reply_exception(modbus, request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    else mb().reply(modbus, request, length, registers);
    std::vector<std::uint8_t> reply = drain(feed);
    if (reply.empty()) return std::nullopt;
    return reply;
  }

  // What a slave reading as libmodbus's server makes of bytes it heard
  // from `from` to `to`: frames cut by their lengths, what is left kept as
  // the start of the next frame. The reply to the last request for it, and
  // how much later than at once it goes out.
  struct Answer {
    std::vector<std::uint8_t> bytes;
    std::chrono::milliseconds later{0};
  };
  std::optional<Answer> readAsLibmodbus(const std::vector<std::uint8_t>& heard, int slaveAddress, Clock::time_point from,
                                        Clock::time_point to) {
    Reader& r = reader;
    // Past the byte timeout what was read of a frame is dropped (a reply's
    // as it is ignored, a request's as an error the server reads on after);
    // past the response timeout it stops waiting for the other slave's reply.
    if (r.frame.empty() ? r.replyNext && from - r.replyAwaited > kLibmodbusResponseTimeout
                        : from - r.lastByte > kLibmodbusByteTimeout) {
      r.frame.clear();
      r.replyNext = false;
    }
    if (from < r.flushedUntil || heard.empty()) return std::nullopt;
    r.frame.insert(r.frame.end(), heard.begin(), heard.end());
    r.lastByte = to;
    std::optional<Answer> answer;
    for (;;) {
      const Cut cut = cutFrame(r.frame, r.replyNext);
      if (cut.kind == Cut::Kind::More) break;
      std::vector<std::uint8_t> frame(r.frame.begin(), r.frame.begin() + static_cast<std::ptrdiff_t>(cut.length));
      r.frame.erase(r.frame.begin(), r.frame.begin() + static_cast<std::ptrdiff_t>(cut.length));
      if (r.replyNext) {  // whatever it holds, even with a bad CRC: ignored
        r.replyNext = false;
        continue;
      }
      if (cut.kind == Cut::Kind::TooLong) continue;
      if (frame[0] != slaveAddress && frame[0] != MODBUS_BROADCAST_ADDRESS) {
        r.replyNext = true;
        r.replyAwaited = to;
        continue;
      }
      // Its own: libmodbus checks the CRC (a bad one: no answer) and
      // answers, on a context that sleeps for no flush.
      if (!renew() || ::send(feed, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
      mb().set_slave(modbus, slaveAddress);
      mb().set_response_timeout(modbus, 0, 1);
      std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
      const int rc = mb().receive(modbus, request);
      std::optional<std::vector<std::uint8_t>> reply = rc > 0 ? respond(request, rc, slaveAddress) : std::nullopt;
      drain(served);
      if (!reply) continue;
      answer = Answer{std::move(*reply)};
      if (flushedBefore(answer->bytes)) {
        answer->later = kLibmodbusResponseTimeout;
        r.frame.clear();
        r.flushedUntil = to + kLibmodbusResponseTimeout;
        break;
      }
    }
    return answer;
  }

  // The reply to what the slave heard, if it answers. Bytes read together
  // may hold more than one request (a line read late): libmodbus takes them
  // a frame at a time, and the slave answers the last one for it.
  std::optional<std::vector<std::uint8_t>> answer(const std::vector<std::uint8_t>& heard, int slaveAddress) {
    if (heard.empty()) return std::nullopt;
    if (::send(feed, heard.data(), heard.size(), MSG_NOSIGNAL) < 0) return std::nullopt;
    mb().set_slave(modbus, slaveAddress);
    std::optional<std::vector<std::uint8_t>> reply;
    for (std::size_t frames = 0; frames < heard.size(); ++frames) {
      std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
      const int rc = mb().receive(modbus, request);
      // A request for another slave leaves libmodbus expecting that slave's
      // reply next; the horn frames by the silence between frames: a fresh
      // context does not swallow the next request.
      if (rc == 0) renew(), mb().set_slave(modbus, slaveAddress);
      if (rc > 0)
        if (auto answered = respond(request, rc, slaveAddress)) reply = std::move(answered);
      if (rc < 0) break;  // a frame cut short or garbled: the rest is noise
      int waiting = 0;
      if (::ioctl(served, FIONREAD, &waiting) != 0 || waiting == 0) break;
    }
    drain(served);
    return reply;
  }
};

Result<std::unique_ptr<BusLine>> BusLine::open(const BusLineOptions& options, std::vector<BusSlave> slaves) {
  std::unique_ptr<BusLine> line(new BusLine());
  line->options_ = options;
  if (const QString& problem = mb().error; !problem.isEmpty())
    return Error(QStringLiteral("simulated bus '%1': %2").arg(options.path, problem), Fault::Input);
  const auto failure = [&](const QString& what) {
    return Error(QStringLiteral("simulated bus '%1': %2: %3").arg(options.path, what, QString::fromLocal8Bit(std::strerror(errno))),
                 Fault::Input);
  };
  // Never blocks: a tool that stops reading does not stop the line.
  line->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (line->master_ < 0) return failure(QStringLiteral("no pseudo-terminal"));
  if (::grantpt(line->master_) != 0 || ::unlockpt(line->master_) != 0) return failure(QStringLiteral("no pseudo-terminal"));
  char name[128];
  if (::ptsname_r(line->master_, name, sizeof name) != 0) return failure(QStringLiteral("no pseudo-terminal"));
  line->slavePath_ = QString::fromLocal8Bit(name);
  // Held open for the run: the line stays up between the tool's opens, and
  // its termios show the rate and stop bits the tool set.
  line->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->slave_ < 0) return failure(QStringLiteral("cannot open the pseudo-terminal"));
  termios t{};
  ::tcgetattr(line->slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(line->slave_, TCSANOW, &t);

  const QByteArray link = encodeFileName(options.path);
  const QFileInfo existing(options.path);
  if (existing.isSymLink()) {
    ::unlink(link.constData());
  } else if (existing.exists()) {
    errno = EEXIST;
    return failure(QStringLiteral("a file of that name is there (only a symlink is replaced)"));
  }
  if (::symlink(name, link.constData()) != 0) return failure(QStringLiteral("cannot make the symlink"));

  for (const BusSlave& behaviour : slaves) {
    auto server = std::make_unique<Server>();
    server->behaviour = behaviour;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return failure(QStringLiteral("no socket pair"));
    server->feed = pair[0];
    server->served = pair[1];
    server->registers = mb().mapping_new(0, 0, 16, 0);
    if (!server->renew() || !server->registers) return failure(QStringLiteral("libmodbus"));
    line->servers_.push_back(std::move(server));
  }
  const std::string canonical = QFileInfo(line->slavePath_).canonicalFilePath().toStdString();
  BusLine* self = line.get();
  line->listener_ = bus::listenToLine(canonical, [self](const bus::LineSettings& set) {
    const std::lock_guard lock(self->mutex_);
    self->toolParity_ = set.parity;
  });
  if (options.flood) {
    // It babbles from the start.
    std::vector<std::uint8_t> burst(4096, 0xA5);
    for (int k = 0; k < 64 && ::write(line->master_, burst.data(), burst.size()) > 0; ++k) {}
  }
  line->thread_ = std::thread([self] { self->serve(); });
  return line;
}

BusLine::~BusLine() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_) bus::stopListening(listener_);
  // The symlink goes with the line, when it still points to it.
  const QByteArray link = encodeFileName(options_.path);
  char target[256] = {};
  if (!options_.path.isEmpty() && ::readlink(link.constData(), target, sizeof target - 1) > 0 &&
      slavePath_ == QString::fromLocal8Bit(target))
    ::unlink(link.constData());
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void BusLine::setSlave(std::size_t index, int address, const bus::LineSettings& line) {
  const std::lock_guard lock(mutex_);
  if (index >= servers_.size()) return;
  servers_[index]->address = address;
  servers_[index]->line = line;
}

// The tool's line: rate and stop bits from the pseudo-terminal, parity as
// the tool's port layer announced it (the pseudo-terminal clears it); with
// no word from it, the first horn's.
bus::LineSettings BusLine::toolLine() {
  termios t{};
  bus::LineSettings line;
  const std::lock_guard lock(mutex_);
  if (!servers_.empty()) line = servers_.front()->line;
  if (::tcgetattr(slave_, &t) == 0) {
    if (const int rate = bus::termiosRate(::cfgetospeed(&t)); rate > 0) line.baudRate = rate;
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  }
  if (toolParity_) line.parity = *toolParity_;
  return line;
}

void BusLine::unplug() {
  // As an adapter pulled out: the tool's descriptor hangs up.
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void BusLine::serve() {
  std::vector<std::uint8_t> request;
  Clock::time_point arrived{};
  std::uint8_t flood = 0x55;
  while (!stop_ && master_ >= 0) {
    const bus::LineSettings line = toolLine();
    // A request ends with 3.5 characters of silence.
    const auto gap = line.characters(3.5) + std::chrono::milliseconds(2);
    pollfd p{master_, POLLIN, 0};
    int waitMs = request.empty() ? 20 : static_cast<int>((gap.count() + 999) / 1000);
    if (options_.flood) waitMs = 1;
    const int n = ::poll(&p, 1, waitMs);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (p.revents & POLLIN)) {
      std::uint8_t buffer[512];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got > 0) {
        if (request.empty()) arrived = Clock::now();
        request.insert(request.end(), buffer, buffer + got);
        if (request.size() < 1024) continue;
      }
    }
    if (options_.flood) {
      // Faster than any line, as a babbling device's bytes pile up in the
      // adapter; what the tool does not read is dropped.
      // The pseudo-terminal's buffers are kept full.
      std::uint8_t burst[4096];
      for (std::uint8_t& b : burst) b = flood = static_cast<std::uint8_t>(flood * 5 + 1);
      for (int k = 0; k < 64 && ::write(master_, burst, sizeof burst) > 0; ++k) {}
    }
    if (request.empty()) continue;
    std::vector<std::uint8_t> whole;
    whole.swap(request);
    handle(whole, arrived);
  }
}

void BusLine::handle(const std::vector<std::uint8_t>& request, Clock::time_point arrived) {
  const int number = ++requests_;
  if (options_.unplugAfter >= 0 && number > options_.unplugAfter) {
    unplug();
    return;
  }
  const bus::LineSettings tool = toolLine();
  // The request is on the wire from its first byte on, at the tool's line.
  const auto requestEnd = arrived + std::chrono::duration_cast<Clock::duration>(tool.characters(static_cast<double>(request.size())));
  struct Answer {
    std::size_t from;  // the slave's index
    std::vector<std::uint8_t> sent;
    std::vector<Sampled> bytes;  // as the tool receives them
    Clock::time_point start;
  };
  std::vector<Answer> answers;
  std::vector<std::pair<int, bus::LineSettings>> slaves;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& s : servers_) slaves.emplace_back(s->address, s->line);
  }
  const auto hears = [](const std::vector<std::uint8_t>& bytes, const bus::LineSettings& from, const bus::LineSettings& own) {
    // The slave's UART hands on what it sampled, errors or not.
    std::vector<std::uint8_t> heard;
    for (const Sampled& s : resample(bytes, from, own)) heard.push_back(s.byte);
    return heard;
  };
  const auto after = [](Clock::time_point t, const bus::LineSettings& line, double characters) {
    return t + std::chrono::duration_cast<Clock::duration>(line.characters(characters));
  };
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    Server& server = *servers_[i];
    const auto& [address, own] = slaves[i];
    if (own.baudRate <= 0 || tool.baudRate <= 0) continue;  // a horn set to no rate hears nothing
    const std::vector<std::uint8_t> heard = hears(request, tool, own);
    std::optional<std::vector<std::uint8_t>> reply;
    std::chrono::milliseconds later{server.behaviour.lateMs};
    if (server.behaviour.ignoresNext) {
      if (auto a = server.readAsLibmodbus(heard, address, arrived, requestEnd)) reply = std::move(a->bytes), later += a->later;
    } else {
      reply = server.answer(heard, address);
    }
    if (!reply) continue;
    // The tool's UART: a character with a parity or stop-bit error reads as 0.
    std::vector<Sampled> seen = resample(*reply, own, tool);
    for (Sampled& s : seen)
      if (s.error) s.byte = 0;
    answers.push_back({i, *reply, std::move(seen), after(requestEnd, own, 3.5) + later});
  }
  // The slaves that read as libmodbus's server hear the others' replies
  // too, each as the reply it awaits after their request.
  for (const Answer& a : answers) {
    const bus::LineSettings& sender = slaves[a.from].second;
    for (std::size_t j = 0; j < servers_.size(); ++j) {
      const auto& [address, own] = slaves[j];
      if (j == a.from || !servers_[j]->behaviour.ignoresNext || own.baudRate <= 0) continue;
      servers_[j]->readAsLibmodbus(hears(a.sent, sender, own), address, a.start,
                                   after(a.start, sender, static_cast<double>(a.sent.size())));
    }
  }
  // Each character when its last stop bit is through; a line that is
  // closed meanwhile stops at once.
  const auto waitUntil = [this](Clock::time_point at) {
    while (!stop_ && Clock::now() < at) std::this_thread::sleep_until(std::min(at, Clock::now() + std::chrono::milliseconds(20)));
    return !stop_;
  };
  for (const Answer& a : answers) {
    for (const Sampled& s : a.bytes) {
      if (!waitUntil(a.start + std::chrono::duration_cast<Clock::duration>(s.at)) || master_ < 0) return;
      if (::write(master_, &s.byte, 1) < 0) return;
    }
  }
}

}  // namespace orva::sim
