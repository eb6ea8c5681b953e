// The --simulate options on any text: what parses stays in the documented
// ranges and reads back the same when written out again; what does not
// parse says which option was bad.
#include "sim/options.h"

#include "tests/fuzz/fuzz_check.h"

#include <QStringList>

namespace {

using orva::sim::Options;

QString hex(unsigned value, int digits) { return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')); }

// Every option written out as KEY=VALUE, the product last.
QString written(const Options& o) {
  QStringList items;
  const orva::sim::HornState& h = o.horn;
  items << QStringLiteral("horns=%1").arg(o.horns) << QStringLiteral("unrelated=%1").arg(o.unrelated)
        << QStringLiteral("address=%1").arg(h.address) << QStringLiteral("baud=%1").arg(h.baudRate)
        << QStringLiteral("parity=%1").arg(h.parity) << QStringLiteral("databits=%1").arg(h.dataBits)
        << QStringLiteral("stopbits=%1").arg(h.stopBits)
        << QStringLiteral("fw=%1.%2").arg(hex(h.firmwareMajor, 2), hex(h.firmwareMinor, 2))
        << QStringLiteral("type=%1").arg(hex(h.deviceType, 2))
        << QStringLiteral("signature=%1%2%3%4")
               .arg(hex(h.signature[0], 2), hex(h.signature[1], 2), hex(h.signature[2], 2), hex(h.signature[3], 2))
        << QStringLiteral("noreply=%1").arg(o.replies ? 0 : 1) << QStringLiteral("inlen=%1").arg(o.inputLength)
        << QStringLiteral("outlen=%1").arg(o.outputLength) << QStringLiteral("openfail=%1").arg(o.openFails ? 1 : 0)
        << QStringLiteral("report=%1").arg(o.report ? 1 : 0);
  if (o.replyLength > 0) items << QStringLiteral("replylen=%1").arg(o.replyLength);
  if (o.dropAfter >= 0) items << QStringLiteral("drop=%1").arg(o.dropAfter);
  if (o.restartMs >= 0) items << QStringLiteral("restart=%1").arg(o.restartMs);
  items << QStringLiteral("pace=%1").arg(o.paceUs);
  if (o.firmwareAfter)
    items << QStringLiteral("fwafter=%1.%2").arg(hex((*o.firmwareAfter)[0], 2), hex((*o.firmwareAfter)[1], 2));
  if (o.deviceTypeAfter) items << QStringLiteral("typeafter=%1").arg(hex(*o.deviceTypeAfter, 2));
  if (o.serial) items << QStringLiteral("serial=") + *o.serial;
  items << QStringLiteral("product=") + o.productName;
  return items.join(QLatin1Char(','));
}

bool same(const Options& a, const Options& b) {
  const auto& x = a.horn;
  const auto& y = b.horn;
  return a.horns == b.horns && a.unrelated == b.unrelated && a.inputLength == b.inputLength &&
         a.outputLength == b.outputLength && a.replies == b.replies && a.replyLength == b.replyLength &&
         a.dropAfter == b.dropAfter && a.openFails == b.openFails && a.report == b.report &&
         a.productName == b.productName && x.address == y.address && x.baudRate == y.baudRate &&
         x.parity == y.parity && x.dataBits == y.dataBits && x.stopBits == y.stopBits &&
         x.firmwareMajor == y.firmwareMajor && x.firmwareMinor == y.firmwareMinor && x.deviceType == y.deviceType &&
         x.signature == y.signature && x.channels == y.channels && x.loaderCalls == y.loaderCalls &&
         x.loaderJumps == y.loaderJumps && a.restartMs == b.restartMs && a.paceUs == b.paceUs &&
         a.firmwareAfter == b.firmwareAfter && a.deviceTypeAfter == b.deviceTypeAfter && a.serial == b.serial;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString error;
  const auto options = orva::sim::parseOptions(text, &error);
  FUZZ_CHECK(options.has_value() == orva::sim::parseOptions(text, nullptr).has_value());
  if (!options) {
    FUZZ_CHECK(error.startsWith(QLatin1String("unknown simulation option '")) ||
               error.startsWith(QLatin1String("bad value '")));
    return 0;
  }
  FUZZ_CHECK(error.isEmpty());
  const Options& o = *options;
  FUZZ_CHECK(o.horns >= 0 && o.horns <= 8);
  FUZZ_CHECK(o.unrelated >= 0 && o.unrelated <= 16);
  FUZZ_CHECK(o.inputLength >= 1 && o.inputLength <= 4096);
  FUZZ_CHECK(o.outputLength >= 1 && o.outputLength <= 4096);
  FUZZ_CHECK(o.replyLength >= 0 && o.replyLength <= 4096);
  FUZZ_CHECK(o.dropAfter >= -1 && o.dropAfter <= (1 << 30));
  FUZZ_CHECK(!o.productName.contains(QLatin1Char(',')));
  FUZZ_CHECK(o.restartMs >= -1 && o.restartMs <= 600000);
  FUZZ_CHECK(o.paceUs >= 0 && o.paceUs <= 1000000);
  FUZZ_CHECK(!o.serial || !o.serial->contains(QLatin1Char(',')));
  // Each horn's options parse too, and stay in range.
  for (int n = 1; n <= o.horns; ++n) {
    const Options h = o.forHorn(n);
    FUZZ_CHECK(h.horns == o.horns && h.unrelated == o.unrelated && h.report == o.report);
    FUZZ_CHECK(h.dropAfter >= -1 && h.restartMs >= -1 && h.paceUs >= 0 && h.inputLength >= 1);
  }

  const QString again = written(o);
  const auto reread = orva::sim::parseOptions(again, &error);
  if (!reread) std::fprintf(stderr, "'%s' does not parse: %s\n", qPrintable(again), qPrintable(error));
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(same(o, *reread));
  return 0;
}
