/*
 * Runs the bus check, which asks one address at one line setting, and the bus scan, which tries
 * many. Both read their options through the same small parsers, which call fail() on bad input;
 * later faults come back as values or as the exit code. busCheck() lays the options over the
 * horn's settings and prints, busCheckHorn() takes the horn's settings alone and prints nothing,
 * and both go through check(). busScan() makes its whole plan before it opens the port, and prints
 * what it found before it reports that the scan failed or was cancelled.
 */
#include "cli/bus_command.h"

#include "base/console.h"
#include "bus/port.h"
#include "bus/scan.h"
#include "cli/outcomes.h"
#include "cli/terminal.h"
#include "commands/configure.h"
#include "link/protocol.h"
#include "ops/bus_check.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <set>

namespace orva::cli {

namespace {

using bus::LineSettings;
using bus::Reply;

bool given(const QCommandLineParser& p, const char* name) { return p.isSet(QLatin1String(name)); }
QString value(const QCommandLineParser& p, const char* name) { return p.value(QLatin1String(name)); }

// Seconds, used when --timeout is not given. A scan may meet many silent addresses, so it waits a
// tenth as long: 100 full waits take 10 s instead of 100 s.
constexpr double kCheckTimeoutSeconds = 1.0;
constexpr double kScanTimeoutSeconds = 0.1;

// --timeout S for the bus: a reply's first byte within S seconds.
std::chrono::microseconds timeoutOf(const QCommandLineParser& p, double fallback) {
  double seconds = fallback;
  if (given(p, "timeout")) {
    bool ok = false;
    seconds = value(p, "timeout").toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || !(seconds >= 0.001 && seconds <= 60))
      fail(Fault::Input, QStringLiteral("bad value '%1' for --timeout: seconds, 0.001 to 60").arg(value(p, "timeout")));
  }
  // Rounded to whole microseconds, since a product such as 0.0011 * 1e6 need not be exact in
  // binary and a plain cast would cut it down.
  return std::chrono::microseconds(static_cast<long long>(std::llround(seconds * 1e6)));
}

// The value is read after the test, so this and the parsers below count on fail() not returning.
int addressOf(const QString& text) {
  const Result<std::int32_t> n = parseInt(text.trimmed());
  if (!n || *n < kMinAddress || *n > kMaxAddress)
    fail(Fault::Input, QStringLiteral("bad address '%1': Modbus slave addresses are %2 to %3")
                           .arg(text)
                           .arg(kMinAddress)
                           .arg(kMaxAddress));
  return *n;
}

int rateOf(const QString& text) {
  const Result<std::int32_t> n = parseInt(text.trimmed());
  if (!n || *n <= 0) fail(Fault::Input, QStringLiteral("bad baud rate '%1'").arg(text));
  // Tested apart from the syntax, so that a well-formed rate which this system cannot set gets its
  // own message.
  if (!bus::rateSupported(*n)) fail(Fault::Input, QStringLiteral("%1 baud cannot be set on this system's serial ports").arg(*n));
  return *n;
}

char parityOf(const QString& text) {
  const auto parity = bus::parityFromWord(text.trimmed());
  if (!parity) fail(Fault::Input, QStringLiteral("bad parity '%1': use none, even or odd").arg(text));
  return *parity;
}

int stopOf(const QString& text) {
  // Comparing the text itself refuses forms such as "1.5" or "01", and leaves toInt() nothing it
  // could fail on.
  if (text.trimmed() != QLatin1String("1") && text.trimmed() != QLatin1String("2"))
    fail(Fault::Input, QStringLiteral("bad stop bits '%1': use 1 or 2").arg(text));
  return text.trimmed().toInt();
}

bus::Probe probeOf(const QCommandLineParser& p, double fallbackTimeout) {
  bus::Probe probe;
  if (given(p, "function")) {
    const QString f = value(p, "function");
    if (f == QLatin1String("read")) probe.function = bus::Function::ReadHoldingRegisters;
    else if (f == QLatin1String("report-id")) probe.function = bus::Function::ReportServerId;
    else fail(Fault::Input, QStringLiteral("bad value '%1' for --function: use read or report-id").arg(f));
  }
  // Comes after --function, because a register is accepted only if the function settled above is
  // the read. Without --function, the Probe's own default is what counts.
  if (given(p, "register")) {
    const Result<std::int32_t> n = parseInt(value(p, "register"));
    // A Modbus register address is 16 bits wide, hence 65535 as the top.
    if (!n || *n < 0 || *n > 65535)
      fail(Fault::Input, QStringLiteral("bad value '%1' for --register: 0 to 65535").arg(value(p, "register")));
    if (probe.function != bus::Function::ReadHoldingRegisters)
      fail(Fault::Input, QStringLiteral("--register goes with --function read"));
    probe.reg = *n;
  }
  // The caller chooses the fallback: busOptionsOf() passes the check's second, busScan() the
  // shorter scan time.
  probe.timeout = timeoutOf(p, fallbackTimeout);
  return probe;
}

// "1-10,17": a list of items, each a value or a range of two.
template <typename Item>
std::vector<Item> listOf(const QString& text, Item (*one)(const QString&), bool ranges) {
  std::vector<Item> items;
  for (const QString& part : text.split(QLatin1Char(','))) {
    // With ranges off, a dash is left in the item for its parser to judge. A dash in first place
    // does not make a range either, so "-5" goes to the parser whole.
    const qsizetype dash = ranges ? part.indexOf(QLatin1Char('-')) : -1;
    if (dash > 0) {
      const Item low = one(part.left(dash)), high = one(part.mid(dash + 1));
      // A reversed range such as "10-1" is refused; the loop below would otherwise silently add
      // nothing.
      if (high < low) fail(Fault::Input, QStringLiteral("bad range '%1'").arg(part));
      for (Item i = low; i <= high; ++i) items.push_back(i);
    } else {
      items.push_back(one(part));
    }
  }
  // Each once, in the order given.
  std::vector<Item> once;
  // "10-12,11,9" gives 10, 11, 12, 9: the second 11 is dropped and nothing is sorted, so the user
  // decides what is tried first.
  for (const Item& i : items)
    if (std::find(once.begin(), once.end(), i) == once.end()) once.push_back(i);
  return once;
}

// Translates the horn's own parity and stop bit codes into the letter and count that the bus code
// works with.
LineSettings lineOfHorn(const HornLine& horn) {
  LineSettings line;
  line.baudRate = horn.baudRate;
  line.parity = protocol::parityLetter(horn.parity);
  line.stopBits = protocol::stopBits(horn.stopBit);
  return line;
}

// Shared by the check and the scan, so both describe a line with the same keys. The data bits are
// a constant because Modbus RTU characters carry eight.
QJsonObject lineJson(const LineSettings& line) {
  return QJsonObject{{"baud_rate", line.baudRate},
                     {"parity", bus::parityWord(line.parity)},
                     {"data_bits", 8},
                     {"stop_bits", line.stopBits},
                     {"line", bus::lineText(line)}};
}

// One decimal place: 12.34 becomes 12.3.
double rounded(double ms) { return std::round(ms * 10) / 10; }

// The check, presented: a line of text and JSON. Fails when the port
// cannot be used.
Result<BusCheckOutcome> check(const QString& port, int address, const LineSettings& line, const bus::Probe& probe) {
  ops::BusCheck f;
  const ops::Outcome o = ops::checkBus(port, address, line, probe, &f);
  // Without a reply record there is nothing to present, so the status must hold the error. A slave
  // that stays silent does have a record, of kind Silent, and is presented like the others.
  if (!f.reply) return o.status.error();
  const Reply& reply = *f.reply;
  BusCheckOutcome c;
  // Whether the slave answered travels inside the outcome; the Result around it fails only when no
  // exchange took place.
  c.answered = o.status;
  c.result = o.result;
  c.json = lineJson(line);
  c.json.insert("port", port);
  c.json.insert("address", address);
  c.json.insert("function", bus::functionWord(f.probe.function));
  if (f.probe.function == bus::Function::ReadHoldingRegisters) c.json.insert("register", f.probe.reg);
  c.json.insert("result", o.result);
  // Keys that do not apply are null instead of absent, so a reader of the JSON can count on them.
  // The same goes for the time of a silent slave, which has none. "register" is the exception and
  // appears for a read only.
  c.json.insert("exception", reply.exception ? QJsonValue(reply.exceptionCode) : QJsonValue());
  c.json.insert("detail", reply.detail);
  c.json.insert("milliseconds", reply.kind == Reply::Kind::Silent ? QJsonValue() : QJsonValue(rounded(reply.milliseconds)));
  c.text = terminalText(o.sentence) + QLatin1Char('\n');
  c.json.insert("ok", o.ok());
  return c;
}

// A rate this system's serial ports cannot be set to: the same fault
// whether it was given or the horn holds it.
Status rateUsable(int baudRate, const QString& whose, const QString& remedy) {
  // The positive test comes first, so a zero or negative rate held by a horn is refused without
  // asking rateSupported().
  if (baudRate > 0 && bus::rateSupported(baudRate)) return {};
  return Error(QStringLiteral("%1%2 baud cannot be set on this system's serial ports%3").arg(whose).arg(baudRate).arg(remedy),
               Fault::Input);
}

// --- the scan's progress on a terminal ---
class ScanProgress : public bus::ScanObserver {
 public:
  explicit ScanProgress(Io& io) : io_(io), enabled_(io.errIsTerminal()) {}
  ~ScanProgress() override {
    // Wipes the bar so that the next output starts on a clean line; nothing is sent if no bar was
    // drawn.
    if (enabled_ && drawn_) io_.err(QStringLiteral("\r\x1b[K"));
  }
  void probing(int done, int total, const LineSettings& line, int address) override {
    if (!enabled_) return;
    // An empty plan counts as done, which also avoids dividing by zero. For 45 of 180 probes this
    // is 25 percent, and 25 * 30 / 100 fills 7 of the 30 places.
    const int percent = total > 0 ? done * 100 / total : 100;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    // The carriage return redraws over the previous bar, and the closing escape clears what is
    // left of a longer one.
    io_.err(QStringLiteral("\r[%1%2] %3% %4, address %5\x1b[K")
                .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char('.')))
                .arg(percent, 3)
                .arg(bus::lineText(line))
                .arg(address));
    drawn_ = true;
  }

 private:
  Io& io_;
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace

// True when the options name all four settings that busCheck() would otherwise take from the horn.
bool busLineGiven(const QCommandLineParser& p) {
  return given(p, "address") && given(p, "baud") && given(p, "parity") && given(p, "stop");
}

BusOptions busOptionsOf(const QCommandLineParser& p) {
  // Options not given stay unset, which is how busCheck() tells them from values that override the
  // horn's.
  BusOptions o;
  if (given(p, "address")) o.address = addressOf(value(p, "address"));
  if (given(p, "baud")) o.baudRate = rateOf(value(p, "baud"));
  if (given(p, "parity")) o.parity = parityOf(value(p, "parity"));
  if (given(p, "stop")) o.stopBits = stopOf(value(p, "stop"));
  o.probe = probeOf(p, kCheckTimeoutSeconds);
  return o;
}

Result<BusCheckOutcome> busCheck(const BusOptions& options, Io& io, const QString& port,
                                 const std::optional<HornLine>& horn, bool json) {
  std::optional<int> address;
  LineSettings line;  // without a horn: Modbus's own default, 19200 8E1
  if (horn) {
    line = lineOfHorn(*horn);
    // An address outside the Modbus range is not taken over, so --address can still supply one;
    // without it the error below names what the horn reported.
    if (horn->address >= kMinAddress && horn->address <= kMaxAddress) address = horn->address;
  }
  if (options.address) address = *options.address;
  if (options.baudRate) line.baudRate = *options.baudRate;
  if (options.parity) line.parity = *options.parity;
  if (options.stopBits) line.stopBits = *options.stopBits;
  if (!address)
    return Error(horn ? QStringLiteral("the horn reports address %1, outside %2 ~ %3; give --address")
                            .arg(horn->address)
                            .arg(kMinAddress)
                            .arg(kMaxAddress)
                      : QStringLiteral("no horn on USB to take the address from: give --address"),
                 Fault::Input);
  // Tested after the options are laid over, so --baud can replace a horn's rate that this system
  // cannot set.
  if (const Status usable = rateUsable(line.baudRate, QString(), QStringLiteral("; give --baud")); !usable)
    return usable.error();
  Result<BusCheckOutcome> checked = check(port, *address, line, options.probe);
  if (!checked) return checked.error();
  BusCheckOutcome& c = checked.value();
  c.json.insert("settings_from", horn ? QStringLiteral("horn") : QStringLiteral("options"));
  // The result of printing is kept beside the result of the check, so failed output does not hide
  // what the slave answered.
  c.shown =
      print(io, json ? QString::fromUtf8(QJsonDocument(c.json).toJson(QJsonDocument::Compact)) + QLatin1Char('\n') : c.text);
  return checked;
}

// Has no error return: a failed check becomes an outcome with the result "failed" and the error in
// its JSON, so the caller handles one shape.
BusCheckOutcome busCheckHorn(const QString& port, const HornLine& horn) {
  const LineSettings line = lineOfHorn(horn);
  bus::Probe probe;
  probe.timeout = std::chrono::microseconds(static_cast<long long>(kCheckTimeoutSeconds * 1e6));
  // The lambda brings the refused rate and the failed check into one Result, handled once below.
  Result<BusCheckOutcome> checked = [&]() -> Result<BusCheckOutcome> {
    if (const Status usable = rateUsable(line.baudRate, QStringLiteral("the horn's "), QString()); !usable)
      return usable.error();
    return check(port, horn.address, line, probe);
  }();
  if (checked) return std::move(checked).value();
  BusCheckOutcome o;
  o.answered = checked.error();
  o.result = QStringLiteral("failed");
  o.json = QJsonObject{{"port", port}, {"ok", false}, {"error", checked.message()}};
  return o;
}

int busScan(const QCommandLineParser& p, Io& io, const QString& port, Cancel& cancel, bool json) {
  bus::ScanPlan plan;
  plan.addresses = given(p, "address") ? listOf<int>(value(p, "address"), addressOf, true) : std::vector<int>{};
  if (plan.addresses.empty())
    for (int a = kMinAddress; a <= kMaxAddress; ++a) plan.addresses.push_back(a);
  std::vector<int> rates;
  if (given(p, "baud")) {
    rates = listOf<int>(value(p, "baud"), rateOf, false);
  } else {
    // The horn's rates that this system's ports can be set to.
    QStringList skipped;
    // Rates this system cannot set are skipped with a note, whereas the same rate given with
    // --baud is an error in rateOf().
    for (const std::int32_t r : protocol::kBaudRates) {
      if (bus::rateSupported(r)) rates.push_back(r);
      else skipped << QString::number(r);
    }
    if (!skipped.isEmpty())
      errorLine(io, QStringLiteral("note: %1 baud left out: this system's serial ports cannot be set to it").arg(skipped.join(QStringLiteral(", "))));
  }
  const std::vector<char> parities =
      given(p, "parity") ? listOf<char>(value(p, "parity"), parityOf, false) : std::vector<char>{'N', 'E', 'O'};
  const std::vector<int> stops = given(p, "stop") ? listOf<int>(value(p, "stop"), stopOf, false) : std::vector<int>{1};
  // The rate changes slowest and the stop bits fastest: 9600 and 19200 with N and E and one stop
  // bit run 9600 N, 9600 E, 19200 N, 19200 E.
  for (const int r : rates)
    for (const char parity : parities)
      for (const int s : stops) plan.lines.push_back({r, parity, s});
  plan.probe = probeOf(p, kScanTimeoutSeconds);

  // The port starts on the plan's first line setting; scan() gets the whole plan along with the
  // open port.
  auto opened = bus::Port::open(port, plan.lines.front());
  if (!opened) return failure(io, opened.error());
  bus::ScanResult result;
  {
    // The block ends before any result is printed, so the progress bar is wiped first and the
    // signal handling lasts no longer than the scan.
    const SignalCancel interrupts(cancel);
    ScanProgress progress(io);
    result = bus::scan(**opened, plan, &progress, &cancel);
  }

  const auto foundJson = [](const std::vector<bus::Found>& list) {
    QJsonArray array;
    for (const bus::Found& f : list) {
      QJsonObject o = lineJson(f.line);
      o.insert("address", f.address);
      o.insert("result", ops::resultWord(f.reply.kind));
      o.insert("exception", f.reply.exception ? QJsonValue(f.reply.exceptionCode) : QJsonValue());
      o.insert("detail", f.reply.detail);
      o.insert("milliseconds", rounded(f.reply.milliseconds));
      array.append(o);
    }
    return array;
  };
  // Stays in the JSON because a cancelled or failed scan still lists what it found up to then.
  const bool complete = !result.cancelled && !result.failure;
  if (json) {
    QJsonObject o{{"port", port},
                  {"function", bus::functionWord(plan.probe.function)},
                  {"found", foundJson(result.answered)},
                  {"garbled", foundJson(result.garbled)},
                  {"probes", result.probes},
                  {"planned", result.total},
                  {"complete", complete}};
    if (result.failure) o.insert("error", result.failure->message());
    if (const Status shown = print(io, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        !shown)
      return failure(io, shown.error());
  } else if (!result.answered.empty()) {
    std::vector<QStringList> rows{{QStringLiteral("ADDRESS"), QStringLiteral("LINE"), QStringLiteral("TIME"), QStringLiteral("RESULT")}};
    for (const bus::Found& f : result.answered)
      rows.push_back({QString::number(f.address), bus::lineText(f.line), QStringLiteral("%1 ms").arg(rounded(f.reply.milliseconds)),
                      f.reply.detail});
    // Each column is as wide as its longest cell, heading included, plus two spaces. The last is
    // not padded, so rows carry no trailing blanks.
    std::vector<qsizetype> width(4, 0);
    for (const QStringList& row : rows)
      for (int c = 0; c < 4; ++c) width[static_cast<std::size_t>(c)] = std::max(width[static_cast<std::size_t>(c)], row[c].size());
    QString table;
    for (const QStringList& row : rows) {
      QString line;
      for (int c = 0; c < 4; ++c) line += c < 3 ? row[c].leftJustified(width[static_cast<std::size_t>(c)] + 2) : row[c];
      table += line + QLatin1Char('\n');
    }
    if (const Status shown = print(io, table); !shown) return failure(io, shown.error());
  }
  // Garbled replies are worth a hint only if the search may have missed a slave. The set names
  // each line setting once, however many addresses were garbled on it.
  if (!complete || result.answered.empty()) {
    std::set<QString> near;
    for (const bus::Found& f : result.garbled) near.insert(bus::lineText(f.line));
    if (!near.empty())
      errorLine(io, QStringLiteral("garbled replies at %1: a slave may be there with a near setting, or the A and B lines swapped")
                        .arg(QStringList(near.begin(), near.end()).join(QStringLiteral(", "))));
  }
  const QString tally = QStringLiteral("%1 of %2 probes").arg(result.probes).arg(result.total);
  // A failure is reported ahead of a cancel, and both ahead of "no slave answered", which would
  // claim too much for a scan cut short. kOk therefore means a complete scan with at least one
  // answer.
  if (result.failure)
    return failure(io, Error(QStringLiteral("%1 (the scan stopped after %2)").arg(result.failure->message(), tally),
                             result.failure->fault()));
  if (result.cancelled) return failure(io, Error(QStringLiteral("scan cancelled after %1").arg(tally), Fault::Cancelled));
  if (result.answered.empty())
    return failure(io, Error(QStringLiteral("no slave answered on %1 (%2)").arg(terminalText(port), tally), Fault::Device));
  return kOk;
}

}  // namespace orva::cli
