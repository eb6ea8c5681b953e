// The --simulate options on any text: what parses stays in the documented
// ranges and reads back the same when written out again; what does not
// parse says which option was bad.
#include "sim/horn_options.h"
#include "sim/options.h"

#include "tests/fuzz/fuzz_check.h"

#include <QStringList>

namespace {

using orva::sim::Options;

// Zero-padded so that digits joined without a separator stay unambiguous: hex(0x5, 2) gives 05,
// and signature bytes 0x01 0x23 become 0123, not 123.
QString hex(unsigned value, int digits) { return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')); }

// Every option written out as KEY=VALUE, the product last.
QString written(const Options& o) {
  QStringList items;
  const orva::sim::HornState& h = o.device.horn;
  // These are written whatever their value, so the second parse does not lean on defaults for
  // them. noreply is the inverse of its field: replies == true is written as noreply=0.
  items << QStringLiteral("horns=%1").arg(o.horns) << QStringLiteral("unrelated=%1").arg(o.unrelated)
        << QStringLiteral("address=%1").arg(h.address) << QStringLiteral("baud=%1").arg(h.baudRate)
        << QStringLiteral("parity=%1").arg(h.parity) << QStringLiteral("databits=%1").arg(h.dataBits)
        << QStringLiteral("stopbits=%1").arg(h.stopBits)
        << QStringLiteral("fw=%1.%2").arg(hex(h.firmwareMajor, 2), hex(h.firmwareMinor, 2))
        << QStringLiteral("type=%1").arg(hex(h.deviceType, 2))
        << QStringLiteral("signature=%1%2%3%4")
               .arg(hex(h.signature[0], 2), hex(h.signature[1], 2), hex(h.signature[2], 2), hex(h.signature[3], 2))
        << QStringLiteral("noreply=%1").arg(o.device.replies ? 0 : 1) << QStringLiteral("inlen=%1").arg(o.device.inputLength)
        << QStringLiteral("outlen=%1").arg(o.device.outputLength) << QStringLiteral("openfail=%1").arg(o.openFails ? 1 : 0)
        << QStringLiteral("report=%1").arg(o.report ? 1 : 0);
  // Written only when set: 0 leaves the option out, and same() then needs the second parse to
  // arrive at 0 by itself.
  if (o.device.replyLength > 0) items << QStringLiteral("replylen=%1").arg(o.device.replyLength);
  // Here 0 is a value of its own and -1 is the unset one: dropAfter 0 gives drop=0, -1 gives
  // nothing. restartMs below follows the same rule.
  if (o.device.dropAfter >= 0) items << QStringLiteral("drop=%1").arg(o.device.dropAfter);
  if (o.restartMs >= 0) items << QStringLiteral("restart=%1").arg(o.restartMs);
  items << QStringLiteral("pace=%1").arg(o.paceUs);
  if (o.device.firmwareAfter)
    items << QStringLiteral("fwafter=%1.%2").arg(hex((*o.device.firmwareAfter)[0], 2), hex((*o.device.firmwareAfter)[1], 2));
  if (o.device.deviceTypeAfter) items << QStringLiteral("typeafter=%1").arg(hex(*o.device.deviceTypeAfter, 2));
  // An empty serial is still written, as serial= with nothing after it, because same() tells it
  // apart from no serial at all.
  if (o.serial) items << QStringLiteral("serial=") + *o.serial;
  items << QStringLiteral("product=") + QString::fromStdString(o.device.productName);
  // Nothing is escaped, so a comma inside the serial or the product would split it in two; the
  // caller checks both for commas before it gets here.
  return items.join(QLatin1Char(','));
}

// The channels, loaderCalls and loaderJumps are compared although written() has no option for
// them: they must come out of both parses with equal values.
bool same(const Options& a, const Options& b) {
  const auto& x = a.device.horn;
  const auto& y = b.device.horn;
  return a.horns == b.horns && a.unrelated == b.unrelated && a.device.inputLength == b.device.inputLength &&
         a.device.outputLength == b.device.outputLength && a.device.replies == b.device.replies && a.device.replyLength == b.device.replyLength &&
         a.device.dropAfter == b.device.dropAfter && a.openFails == b.openFails && a.report == b.report &&
         a.device.productName == b.device.productName && x.address == y.address && x.baudRate == y.baudRate &&
         x.parity == y.parity && x.dataBits == y.dataBits && x.stopBits == y.stopBits &&
         x.firmwareMajor == y.firmwareMajor && x.firmwareMinor == y.firmwareMinor && x.deviceType == y.deviceType &&
         x.signature == y.signature && x.channels == y.channels && x.loaderCalls == y.loaderCalls &&
         x.loaderJumps == y.loaderJumps && a.restartMs == b.restartMs && a.paceUs == b.paceUs &&
         a.device.firmwareAfter == b.device.firmwareAfter && a.device.deviceTypeAfter == b.device.deviceTypeAfter && a.serial == b.serial;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // fromUtf8 puts a replacement character where the bytes are not valid UTF-8, so every input
  // becomes some text; the explicit size keeps embedded zero bytes in it.
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto options = orva::sim::parseOptions(text);
  if (!options) {
    const QString error = options.message();
    FUZZ_CHECK(error.startsWith(QLatin1String("unknown simulation option '")) ||
               error.startsWith(QLatin1String("bad value '")));
    return 0;
  }
  const Options& o = *options;
  FUZZ_CHECK(o.horns >= 0 && o.horns <= orva::sim::kMaxHornNumber);
  FUZZ_CHECK(o.unrelated >= 0 && o.unrelated <= 16);
  FUZZ_CHECK(o.device.inputLength >= 1 && o.device.inputLength <= 4096);
  FUZZ_CHECK(o.device.outputLength >= 1 && o.device.outputLength <= 4096);
  FUZZ_CHECK(o.device.replyLength >= 0 && o.device.replyLength <= 4096);
  FUZZ_CHECK(o.device.dropAfter >= -1 && o.device.dropAfter <= (1 << 30));
  FUZZ_CHECK(o.device.productName.find(',') == std::string::npos);
  FUZZ_CHECK(o.restartMs >= -1 && o.restartMs <= 600000);
  FUZZ_CHECK(o.paceUs >= 0 && o.paceUs <= 1000000);
  FUZZ_CHECK(!o.serial || !o.serial->contains(QLatin1Char(',')));
  // Each horn's options parse too, and stay in range.
  for (int n = 1; n <= o.horns; ++n) {
    // Horns are numbered from 1, and with horns=0 the body never runs. The device counts and the
    // report flag must match the shared options; the other values are held only to lower limits,
    // so they may differ per horn.
    const Options h = o.forHorn(n);
    FUZZ_CHECK(h.horns == o.horns && h.unrelated == o.unrelated && h.report == o.report);
    FUZZ_CHECK(h.device.dropAfter >= -1 && h.restartMs >= -1 && h.paceUs >= 0 && h.device.inputLength >= 1);
  }

  const QString again = written(o);
  const auto reread = orva::sim::parseOptions(again);
  // Printed before the check, because FUZZ_CHECK shows only its condition and then aborts, which
  // would hide the text that failed.
  if (!reread) std::fprintf(stderr, "'%s' does not parse: %s\n", qPrintable(again), qPrintable(reread.message()));
  FUZZ_CHECK(reread.ok());
  FUZZ_CHECK(same(o, *reread));
  return 0;
}
