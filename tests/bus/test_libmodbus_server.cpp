// 'bus scan' and 'bus check' against a slave built on libmodbus's own RTU
// server, which finds frames by their lengths alone and, after a request for
// another address, reads the next bytes as that slave's reply: libmodbus's
// unit-test server (server ID 17, 115200 8N1), built from Debian's source of
// the installed libmodbus by tests/bus/libmodbus_server.sh, on a line of two
// pseudo-terminals that the test joins; and, in the same cases, the
// simulated horn that reads the line as that server does (busignorenext).
#include "sim/bus_line.h"
#include "tests/cli/buffer_io.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace orva {
namespace {

using testing::BufferIo;

constexpr int kServerId = 17;  // unit-test.h's SERVER_ID
const bus::LineSettings kLine{115200, 'N', 1};

// The slave on a line of its own; the tool opens port().
class Peer {
 public:
  virtual ~Peer() = default;
  virtual QString port() const = 0;
  // Why it cannot take part (empty when it can).
  virtual QString failure() const = 0;
  // What shows that it lost the frames' step or stopped: empty when nothing.
  virtual QString outOfStep() { return {}; }
  // Its log, for a failure's message.
  virtual QString log() { return {}; }
};

// Two pseudo-terminals whose master sides the test joins, as socat would:
// what one program writes to its side the other reads. Each side is opened
// by a symlink in the test's folder, and held open by the test (raw) so
// that neither echoes between the programs' opens.
class Wire {
 public:
  explicit Wire(const QDir& dir) {
    if (!open(a_, dir.filePath("tool")) || !open(b_, dir.filePath("slave"))) return;
    relay_ = std::thread([this] { relay(); });
  }
  ~Wire() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    for (const End* e : {&a_, &b_}) {
      if (e->slave >= 0) ::close(e->slave);
      if (e->master >= 0) ::close(e->master);
    }
  }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;
  const QString& error() const { return error_; }
  bool dropped() const { return dropped_; }

 private:
  struct End {
    int master = -1;
    int slave = -1;
  };
  bool open(End& e, const QString& link) {
    char name[128];
    e.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (e.master < 0 || ::grantpt(e.master) != 0 || ::unlockpt(e.master) != 0 || ::ptsname_r(e.master, name, sizeof name) != 0)
      return fail("no pseudo-terminal");
    e.slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (e.slave < 0) return fail("cannot open the pseudo-terminal");
    termios t{};
    ::tcgetattr(e.slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(e.slave, TCSANOW, &t);
    if (::symlink(name, QFile::encodeName(link).constData()) != 0) return fail("cannot make the symlink");
    return true;
  }
  bool fail(const char* what) {
    error_ = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  void relay() {
    while (!stop_) {
      pollfd p[2] = {{a_.master, POLLIN, 0}, {b_.master, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        std::uint8_t buffer[512];
        const ssize_t got = ::read(p[i].fd, buffer, sizeof buffer);
        if (got > 0 && ::write(p[1 - i].fd, buffer, static_cast<std::size_t>(got)) != got) dropped_ = true;
      }
    }
  }
  End a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> dropped_{false};
  std::thread relay_;
  QString error_;
};

// The program, built once for the run; the reason when it cannot be had.
struct ServerProgram {
  QString path, skip, failed;
};
const ServerProgram& serverProgram() {
  static const ServerProgram program = [] {
    ServerProgram p;
    QProcess build;
    build.setProcessChannelMode(QProcess::MergedChannels);
    build.start("bash", {QStringLiteral(ORVA_LIBMODBUS_SERVER_SCRIPT)});
    const bool finished = build.waitForFinished(300000);
    const QString out = QString::fromLocal8Bit(build.readAll()).trimmed();
    if (finished && build.exitStatus() == QProcess::NormalExit && build.exitCode() == 0) p.path = out.section('\n', -1);
    else if (finished && build.exitCode() == 77) p.skip = out;
    else p.failed = "libmodbus_server.sh failed: " + out;
    return p;
  }();
  return program;
}

class LibmodbusServer : public Peer {
 public:
  LibmodbusServer() : wire_(dir_.path()) {
    if (!wire_.error().isEmpty()) {
      failure_ = wire_.error();
      return;
    }
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.setStandardOutputFile(logPath());
    server_.start(serverProgram().path, {"rtu", dir_.filePath("slave")});
    if (!server_.waitForStarted()) {
      failure_ = "the server did not start: " + server_.errorString();
      return;
    }
    // Its loop's first words once the port is open.
    for (int waited = 0; !log().contains("Waiting for an indication"); waited += 10) {
      if (waited > 10000 || server_.state() != QProcess::Running) {
        failure_ = "the server did not come up: " + log();
        return;
      }
      QThread::msleep(10);
    }
  }
  ~LibmodbusServer() override {
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
      server_.kill();
      server_.waitForFinished(5000);
    }
  }
  QString port() const override { return dir_.filePath("tool"); }
  QString failure() const override { return failure_; }
  QString log() override {
    QFile f(logPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
  }
  // It says "ERROR CRC received ..." for a frame it cut in the wrong place,
  // and leaves its loop on a wait that timed out in the middle of a frame.
  QString outOfStep() override {
    QStringList seen;
    for (const QString& line : log().split('\n'))
      if (line.contains("ERROR CRC") || line.contains("Quit the loop")) seen << line;
    if (server_.state() != QProcess::Running) seen << "the server is gone";
    if (wire_.dropped()) seen << "the test's line dropped bytes";
    return seen.join('\n');
  }

 private:
  QString logPath() const { return dir_.filePath("server.log"); }
  QTemporaryDir dir_;
  Wire wire_;
  QProcess server_;
  QString failure_;
};

class SimulatedHorn : public Peer {
 public:
  SimulatedHorn() {
    sim::BusSlave asLibmodbus;
    asLibmodbus.ignoresNext = true;
    auto line = sim::BusLine::open({port()}, {asLibmodbus});
    if (!line) {
      failure_ = line.message();
      return;
    }
    line_ = std::move(*line);
    line_->setSlave(0, kServerId, kLine);
  }
  QString port() const override { return dir_.filePath("tty"); }
  QString failure() const override { return failure_; }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<sim::BusLine> line_;
  QString failure_;
};

// One command on the line and what it must come to: a scan (with --json)
// the addresses found, a check its text.
struct Step {
  QStringList args;
  int status;
  QList<int> found;
  QString out;
};

const QStringList kLineArgs{"--baud", "115200", "--parity", "none", "--stop", "1"};

Step scan(const QString& addresses, QList<int> found, QStringList more = {}) {
  return {QStringList{"bus", "scan", "PORT", "--address", addresses, "--timeout", "0.1", "--json"} + kLineArgs + more,
          found.isEmpty() ? 1 : 0, found, {}};
}
Step check(int address, int status, const QString& out) {
  return {QStringList{"bus", "check", "PORT", "--address", QString::number(address), "--timeout", "0.1"} + kLineArgs, status,
          {}, out};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

enum class Kind { Libmodbus, Simulated };

class OnTheLine : public ::testing::TestWithParam<std::tuple<Kind, Case>> {};

TEST_P(OnTheLine, FoundAmongSilentAddresses) {
  const auto& [kind, c] = GetParam();
  std::unique_ptr<Peer> peer;
  if (kind == Kind::Libmodbus) {
    const ServerProgram& program = serverProgram();
    if (!program.skip.isEmpty()) GTEST_SKIP() << program.skip.toStdString();
    ASSERT_TRUE(program.failed.isEmpty()) << program.failed.toStdString();
    peer = std::make_unique<LibmodbusServer>();
  } else {
    peer = std::make_unique<SimulatedHorn>();
  }
  ASSERT_TRUE(peer->failure().isEmpty()) << peer->failure().toStdString();
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    QStringList args = step.args;
    for (QString& a : args) a.replace("PORT", peer->port());
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + args.join(' ').toStdString());
    BufferIo io;
    const int status = cli::run(QStringList{"orva-usb"} + args, io);
    EXPECT_EQ(status, step.status) << io.out_.toStdString() << io.err_.toStdString() << peer->log().right(3000).toStdString();
    if (args.contains("scan")) {
      const QJsonObject o = QJsonDocument::fromJson(io.out_.toUtf8()).object();
      QList<int> found;
      for (const QJsonValue f : o["found"].toArray()) found << f.toObject()["address"].toInt();
      EXPECT_EQ(found, step.found) << io.out_.toStdString();
      EXPECT_TRUE(o["complete"].toBool());
    } else {
      EXPECT_TRUE(io.out_.contains(QString(step.out).replace("PORT", peer->port()))) << io.out_.toStdString();
    }
  }
  EXPECT_EQ(peer->outOfStep(), QString()) << peer->log().right(3000).toStdString();
}

const QString kAnswered = "address 17 at 115200 8N1 on PORT answered";

INSTANTIATE_TEST_SUITE_P(
    LibmodbusServer, OnTheLine,
    ::testing::Combine(
        ::testing::Values(Kind::Libmodbus, Kind::Simulated),
        ::testing::Values(
            Case{"Between", {scan("15-19", {17})}},
            Case{"AloneAfterAScan", {scan("15-19", {17}), scan("17", {17})}},
            Case{"CheckAfterAScan", {scan("15-19", {17}), check(17, 0, kAnswered)}},
            // The check's request for another address leaves the server
            // awaiting that slave's reply when the scan begins.
            Case{"ScanRightAfterASilentCheck",
                 {check(16, 1, "address 16 at 115200 8N1 on PORT is silent"), scan("16-18", {17})}},
            Case{"AfterOnlySilentAddresses", {scan("9-16", {}), scan("17-18", {17})}},
            Case{"ReportServerId", {scan("15-19", {17}, {"--function", "report-id"})}},
            Case{"AnotherRegister", {scan("14-18", {17}, {"--register", "5"}), scan("17", {17})}})),
    [](const auto& param) {
      return std::string(std::get<0>(param.param) == Kind::Libmodbus ? "Libmodbus_" : "Simulated_") +
             std::get<1>(param.param).name;
    });

}  // namespace
}  // namespace orva
