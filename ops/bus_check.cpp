/*
 * Probes one slave on a serial port once and turns what came back into an Outcome. The request and
 * the reply gather in a local BusCheck, which the done lambda copies to the caller on both ways
 * out, once the elapsed time is taken. A port that cannot be opened and a probe that fails take
 * one path, since both arrive as the error of the same Result.
 */
#include "ops/bus_check.h"

#include <QElapsedTimer>

#include <chrono>
#include <cmath>

namespace orva::ops {

QString resultWord(bus::Reply::Kind kind) {
  switch (kind) {
    case bus::Reply::Kind::Answered:
      return QStringLiteral("answered");
    case bus::Reply::Kind::Garbled:
      return QStringLiteral("garbled");
    case bus::Reply::Kind::Silent:
      break;
  }
  return QStringLiteral("silent");
}

namespace {

// One decimal is kept: 12.34 becomes 12.3 and 12.36 becomes 12.4.
double rounded(double ms) { return std::round(ms * 10) / 10; }

}  // namespace

Outcome checkBus(const QString& port, int address, const bus::LineSettings& line, const bus::Probe& given,
                 BusCheck* facts) {
  QElapsedTimer clock;
  clock.start();
  Outcome o;
  BusCheck f;
  f.port = port;
  f.address = address;
  f.line = line;
  f.probe = given;
  // The address argument wins over the address the given probe carried.
  f.probe.address = address;
  const auto done = [&]() -> Outcome {
    o.durationMs = clock.elapsed();
    if (facts) *facts = f;
    return o;
  };
  auto opened = bus::Port::open(port, line);
  // A port that did not open passes its error on as the probe's, so one test below covers both.
  Result<bus::Reply> heard = opened ? (*opened)->probe(f.probe) : Result<bus::Reply>(opened.error());
  if (!heard) {
    o.status = heard.error();
    o.result = QStringLiteral("failed");
    o.sentence = heard.message();
    return done();
  }
  const bus::Reply& reply = *heard;
  f.reply = reply;
  o.result = resultWord(reply.kind);
  const QString who = QStringLiteral("address %1 at %2 on %3").arg(address).arg(bus::lineText(line), port);
  const qint64 timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(f.probe.timeout).count();
  switch (reply.kind) {
    case bus::Reply::Kind::Answered:
      o.sentence = QStringLiteral("Bus: %1 answered in %2 ms (%3)").arg(who).arg(rounded(reply.milliseconds)).arg(reply.detail);
      o.asWanted = true;
      break;
    // Silent and Garbled set an error and leave asWanted alone; their different faults keep the
    // two apart for the caller.
    case bus::Reply::Kind::Silent:
      o.sentence = QStringLiteral("Bus: %1 is silent (no reply within %2 ms)").arg(who).arg(timeoutMs);
      o.status = Error(QStringLiteral("no reply from %1: check the address, the line settings, the wiring (A/B, "
                                      "termination) and the horn's power")
                           .arg(who),
                       Fault::Device);
      break;
    case bus::Reply::Kind::Garbled:
      o.sentence = QStringLiteral("Bus: %1 gave a garbled reply (%2)").arg(who, reply.detail);
      o.status = Error(QStringLiteral("the reply to %1 is garbled: most likely a wrong baud rate or parity, or the A "
                                      "and B lines swapped")
                           .arg(who),
                       Fault::Garbled);
      break;
  }
  return done();
}

}  // namespace orva::ops
