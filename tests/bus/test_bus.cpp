// The RS-485 side on its own: the line's settings and their texts, the rates
// a port can take, why a port cannot be opened, and a scan of a simulated
// line (a pseudo-terminal with slaves on it).
#include "bus/line.h"
#include "bus/port.h"
#include "bus/scan.h"
#include "sim/bus_line.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace orva {
namespace {

using bus::LineSettings;

struct LineCase {
  LineSettings line;
  int bits;          // per character
  const char* text;  // as tables and messages show it
  long long gapUs;   // 3.5 characters, the silence that ends an RTU frame
};

class Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line, BitsTextAndTimeOnTheWire) {
  const LineCase& c = GetParam();
  EXPECT_EQ(c.line.bitsPerCharacter(), c.bits);
  EXPECT_EQ(bus::lineText(c.line), c.text);
  EXPECT_EQ(c.line.characters(3.5).count(), c.gapUs);
}

INSTANTIATE_TEST_SUITE_P(Settings, Line,
                         ::testing::Values(LineCase{{9600, 'N', 1}, 10, "9600 8N1", 3646},
                                           LineCase{{19200, 'E', 1}, 11, "19200 8E1", 2005},
                                           LineCase{{115200, 'O', 2}, 12, "115200 8O2", 365}),
                         [](const auto& p) {
                           // Built in place: MinGW's GCC 12 warns (wrongly) on std::string + std::string here.
                           std::string name(1, p.param.line.parity);
                           name += static_cast<char>('0' + p.param.line.stopBits);
                           return name;
                         });

TEST(Line, ParityWordsGoBothWays) {
  for (const char parity : {'N', 'E', 'O'}) {
    SCOPED_TRACE(parity);
    EXPECT_EQ(bus::parityFromWord(bus::parityWord(parity)), parity);
  }
  EXPECT_EQ(bus::parityWord('E'), "even");
  for (const char* word : {"", "mark", "e", "evens"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(bus::parityFromWord(QString::fromLatin1(word)));
  }
}

TEST(Port, RatesThePortCanTake) {
  for (const int rate : {1200, 9600, 19200, 115200}) EXPECT_TRUE(bus::rateSupported(rate)) << rate;
#ifndef _WIN32
  // termios has no name for these.
  for (const int rate : {0, -9600, 14400, 28800}) EXPECT_FALSE(bus::rateSupported(rate)) << rate;
#endif
}

#ifndef _WIN32
// Each reason a port cannot be had is its own kind of fault, with the path
// in the sentence.
TEST(Port, WhyAPortCannotBeOpened) {
  QTemporaryDir dir;
  {
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  }
  struct Case {
    QString path;
    Fault fault;
  };
  for (const Case& c : {Case{dir.filePath("nothing"), Fault::NoTarget}, Case{dir.path(), Fault::Input},
                        Case{dir.filePath("plain"), Fault::Input}}) {
    SCOPED_TRACE(c.path.toStdString());
    const auto port = bus::Port::open(c.path, {});
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().fault(), c.fault);
    EXPECT_TRUE(port.message().contains(c.path)) << port.message().toStdString();
  }
}

// A line with slaves on it, on a pseudo-terminal of this test's own.
struct SimLine {
  explicit SimLine(std::vector<sim::BusSlave> slaves) {
    auto opened = sim::BusLine::open({dir.filePath("ttyRS485")}, std::move(slaves));
    EXPECT_TRUE(opened) << opened.message().toStdString();
    if (opened) line = std::move(*opened);
  }
  std::unique_ptr<bus::Port> port(const LineSettings& settings) {
    auto opened = bus::Port::open(dir.filePath("ttyRS485"), settings);
    EXPECT_TRUE(opened) << opened.message().toStdString();
    return opened ? std::move(*opened) : nullptr;
  }
  QTemporaryDir dir;
  std::unique_ptr<sim::BusLine> line;
};

bus::ScanPlan planOf(std::vector<int> addresses, std::vector<LineSettings> lines) {
  bus::ScanPlan plan;
  plan.addresses = std::move(addresses);
  plan.lines = std::move(lines);
  plan.probe.timeout = std::chrono::milliseconds(100);
  return plan;
}

struct Counted : bus::ScanObserver {
  void probing(int done, int total, const LineSettings&, int) override {
    EXPECT_EQ(done, calls);
    last = total;
    ++calls;
  }
  int calls = 0, last = 0;
};

// The slave is found at its own address and line only, every probe is
// counted once, and each probe is announced before it is made.
TEST(Scan, FindsEachSlaveAtItsAddressAndLine) {
  SimLine sim({sim::BusSlave{}, sim::BusSlave{}});
  ASSERT_TRUE(sim.line);
  const LineSettings at9600{9600, 'E', 1}, at19200{19200, 'N', 1};
  sim.line->setSlave(0, 17, at9600);
  sim.line->setSlave(1, 3, at19200);
  auto port = sim.port(at9600);
  ASSERT_TRUE(port);

  Counted observer;
  const bus::ScanResult r = bus::scan(*port, planOf({3, 17}, {at9600, at19200}), &observer, nullptr);
  EXPECT_FALSE(r.failure) << r.failure->message().toStdString();
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.total, 4);
  EXPECT_EQ(r.probes, 4);
  EXPECT_EQ(observer.calls, 4);
  EXPECT_EQ(observer.last, 4);
  ASSERT_EQ(r.answered.size(), 2u);
  EXPECT_EQ(r.answered[0].address, 17);
  EXPECT_EQ(r.answered[0].line, at9600);
  EXPECT_EQ(r.answered[1].address, 3);
  EXPECT_EQ(r.answered[1].line, at19200);
}

// A cancel stops the scan before its next probe, with what it found.
TEST(Scan, ACancelStopsBeforeTheNextProbe) {
  SimLine sim({sim::BusSlave{}});
  ASSERT_TRUE(sim.line);
  const LineSettings line{9600, 'E', 1};
  sim.line->setSlave(0, 1, line);
  auto port = sim.port(line);
  ASSERT_TRUE(port);
  Cancel cancel;
  struct CancelAfterFirst : bus::ScanObserver {
    explicit CancelAfterFirst(Cancel& c) : cancel(c) {}
    void probing(int done, int, const LineSettings&, int) override {
      if (done == 0) cancel.request();  // the first probe still goes
    }
    Cancel& cancel;
  } observer(cancel);

  const bus::ScanResult r = bus::scan(*port, planOf({1, 2, 3}, {line}), &observer, &cancel);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.failure);
  EXPECT_EQ(r.probes, 1);
  ASSERT_EQ(r.answered.size(), 1u);
  EXPECT_EQ(r.answered[0].address, 1);
}

// A rate the port cannot take ends the scan with the port's reason.
TEST(Scan, ARateThePortCannotTakeIsAFailure) {
  SimLine sim({sim::BusSlave{}});
  ASSERT_TRUE(sim.line);
  auto port = sim.port({9600, 'E', 1});
  ASSERT_TRUE(port);
  const bus::ScanResult r = bus::scan(*port, planOf({1}, {{14400, 'E', 1}}), nullptr, nullptr);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->fault(), Fault::Input);
  EXPECT_EQ(r.probes, 0);
}
#endif

}  // namespace
}  // namespace orva
