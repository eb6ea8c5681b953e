#include "bus/port.h"

#include "bus/port_platform.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace orva::bus {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// A request of Read Holding Registers or Report Server ID: address,
// function, four bytes or none, CRC.
constexpr int kRequestBytes = 8;
// Between two bytes of a reply: the frame's end is 3.5 characters of
// silence; USB adapters hand bytes over in packets up to 16 ms apart.
constexpr microseconds kAdapterLatency{20000};

void setTimeout(int (*set)(modbus_t*, uint32_t, uint32_t), modbus_t* context, microseconds t) {
  set(context, static_cast<uint32_t>(t.count() / 1000000), static_cast<uint32_t>(t.count() % 1000000));
}

}  // namespace

struct Port::Context {
  modbus_t* modbus = nullptr;
};

QString functionWord(Function function) {
  return function == Function::ReportServerId ? QStringLiteral("report-id") : QStringLiteral("read");
}

bool rateSupported(int baudRate) { return platform::rateSupported(baudRate); }

Port::Port(QString path, LineSettings line) : path_(std::move(path)), line_(line), context_(std::make_unique<Context>()) {}

Port::~Port() {
  disconnect();
  platform::unlockPort(lock_);
}

Result<std::unique_ptr<Port>> Port::open(const QString& path, const LineSettings& line) {
  std::unique_ptr<Port> port(new Port(path, line));
  if (const Status locked = platform::lockPort(path, port->lock_); !locked) return locked.error();
  if (const Status connected = port->connect(); !connected) return connected.error();
  return port;
}

Error Port::failed(const QString& what, int error) const {
  return Error(QStringLiteral("%1 '%2': %3").arg(what, path_, platform::lastErrorText(error)), Fault::Device);
}

Status Port::connect() {
  if (!platform::rateSupported(line_.baudRate))
    return Error(QStringLiteral("%1 baud cannot be set on this system's serial ports").arg(line_.baudRate), Fault::Input);
  const std::string device = platform::deviceName(path_);
  modbus_t* m = modbus_new_rtu(device.c_str(), line_.baudRate, line_.parity, 8, line_.stopBits);
  if (!m) return Error(QStringLiteral("cannot use %1 on '%2': %3").arg(lineText(line_), path_, platform::lastErrorText(errno)), Fault::Input);
  if (modbus_connect(m) != 0) {
    const int error = errno;
    modbus_free(m);
    return failed(QStringLiteral("cannot set %1 on").arg(lineText(line_)), error);
  }
  context_->modbus = m;
  announceLine(path_, line_);
  return {};
}

void Port::disconnect() {
  quietSince_.reset();
  if (!context_->modbus) return;
  modbus_close(context_->modbus);
  modbus_free(context_->modbus);
  context_->modbus = nullptr;
}

Status Port::setLine(const LineSettings& line) {
  if (line == line_ && context_->modbus) return {};
  disconnect();
  line_ = line;
  return connect();
}

Result<Reply> Port::probe(const Probe& p) {
  modbus_t* m = context_->modbus;
  if (!m) return Error(QStringLiteral("the port '%1' is not open").arg(path_), Fault::Device);
  // RTU frames are set apart by 3.5 characters of silence. Waiting for
  // them also drops what is left of an earlier reply, and finds a line that
  // never falls quiet. After a probe that timed out the line has been
  // silent for longer than that already.
  const microseconds gap = line_.characters(3.5);
  const microseconds already =
      quietSince_ ? std::chrono::duration_cast<microseconds>(Clock::now() - *quietSince_) : microseconds(0);
  quietSince_.reset();
  if (const Status quiet = platform::waitForQuiet(m, path_, gap, already, std::max(gap * 20, microseconds(200000))); !quiet)
    return quiet.error();
  modbus_set_slave(m, p.address);
  // The timer starts when the request is handed to the port, before it is
  // on the wire.
  setTimeout(modbus_set_response_timeout, m, p.timeout + line_.characters(kRequestBytes));
  setTimeout(modbus_set_byte_timeout, m, gap + kAdapterLatency);

  Reply reply;
  const auto start = Clock::now();
  int rc = 0;
  uint16_t value = 0;
  uint8_t id[MODBUS_RTU_MAX_ADU_LENGTH] = {};
  if (p.function == Function::ReadHoldingRegisters) rc = modbus_read_registers(m, p.reg, 1, &value);
  else rc = modbus_report_slave_id(m, sizeof id, id);
  const int error = errno;
  reply.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  if (rc >= 0) {
    reply.kind = Reply::Kind::Answered;
    if (p.function == Function::ReadHoldingRegisters) {
      reply.detail = QStringLiteral("register %1 = %2").arg(p.reg).arg(value);
    } else {
      // Server ID, run indicator, then whatever the device adds.
      QString extra;
      for (int i = 2; i < std::min<int>(rc, static_cast<int>(sizeof id)); ++i)
        extra += id[i] >= 0x20 && id[i] < 0x7F ? QChar(id[i]) : QChar(u'.');
      reply.detail = QStringLiteral("server ID %1, %2").arg(id[0]).arg(id[1] == 0xFF ? QStringLiteral("running") : QStringLiteral("stopped"));
      if (!extra.isEmpty()) reply.detail += QStringLiteral(", \"%1\"").arg(extra);
    }
    return reply;
  }
  if (error == ETIMEDOUT) {
    reply.kind = Reply::Kind::Silent;
    // Nothing came since the request went through, or bytes stopped for
    // longer than the byte timeout: either way more than 3.5 characters.
    quietSince_ = start + line_.characters(kRequestBytes);
    return reply;
  }
  if (error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX) {
    reply.kind = Reply::Kind::Answered;
    reply.exception = true;
    reply.exceptionCode = error - MODBUS_ENOBASE;
    reply.detail = QStringLiteral("exception %1 (%2)").arg(reply.exceptionCode).arg(QString::fromLocal8Bit(modbus_strerror(error)));
    return reply;
  }
  if (error == EMBBADCRC || error == EMBBADDATA || error == EMBBADEXC || error == EMBUNKEXC || error == EMBMDATA ||
      error == EMBBADSLAVE) {
    reply.kind = Reply::Kind::Garbled;
    reply.detail = QString::fromLocal8Bit(modbus_strerror(error));
    return reply;
  }
  if (platform::portGone(error))
    return Error(QStringLiteral("the port '%1' went away (adapter unplugged?): %2").arg(path_, platform::lastErrorText(error)),
                 Fault::Device);
  return failed(QStringLiteral("the request failed on"), error);
}

}  // namespace orva::bus
