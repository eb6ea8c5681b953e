#include "sim/options.h"

#include "sim/horn_options.h"

namespace orva::sim {

QString optionsHelp() {
  return QStringLiteral(
      "  horns=N         simulated horns on the bus (default 1, 0..8)\n"
      "  unrelated=N     other HID devices, every other one without a product name (0..16)\n"
      "  address=N       Modbus address the horn reports (0..255)\n"
      "  baud=N          baud rate the horn reports\n"
      "  parity=N        parity code (0 none, 1 odd, 3 even)\n"
      "  databits=N      data-bits code (3 for 8 bits)\n"
      "  stopbits=N      stop-bits code (0 one, 1 two)\n"
      "  fw=MM.mm        firmware version, two hex bytes (e.g. 01.0A)\n"
      "  type=HH         device type byte in hex (A1 is the horn)\n"
      "  signature=HEX8  reply signature, 8 hex digits (a wrong one is ignored by the tool)\n"
      "  noreply         the horn never answers\n"
      "  inlen=N         input report length, report ID included (default 65)\n"
      "  outlen=N        output report length, report ID included (default 65)\n"
      "  replylen=N      the information reply is cut to N bytes, report ID included\n"
      "  drop=N          the horn drops off the bus after N output reports\n"
      "  openfail        the horn cannot be opened (as with missing permissions)\n"
      "  inuse           another program holds the horn\n"
      "  product=TEXT    the horn's product string (empty for none)\n"
      "  report          at the end of the run, print each horn's state to standard error\n"
      "  fwafter=MM.mm   the firmware version the horn reports after a valid image and \"Jump Loader\"\n"
      "  typeafter=HH    the device type it reports after that (another type: a wrong image)\n"
      "  restart=MS      after a valid image and \"Jump Loader\" the horn leaves the bus and returns\n"
      "                  after MS milliseconds (0..600000; without it, it restarts on the bus)\n"
      "  pace=US         each output report takes US microseconds on the wire, on a frame clock\n"
      "                  (0..1000000; pace=1000 as a full-speed interrupt endpoint)\n"
      "  serial=TEXT     the horns' USB serial number (default SIM0001, SIM0002, ...; empty for none)\n"
      "  N:KEY=VALUE     an option for horn N only (1..8), e.g. 2:noreply; not horns, unrelated, report\n");
}

namespace {

// Parses the options of horn hornNumber (0: those of every horn, the
// numbered items only checked).
std::optional<Options> parse(const QString& text, QString* error, int hornNumber) {
  Options options;
  Options elsewhere;  // where the items of the other horns are checked
  // The keys of the bus and the run; the horn's own are parsed with it.
  const auto busOption = [&options, &elsewhere, hornNumber](const OptionItem& item) {
    Options& o = item.horn == 0 || item.horn == hornNumber ? options : elsewhere;
    const auto count = [&item](int& field, int high) {
      const auto n = item.number(0, high);
      if (!n) return OptionUse::BadValue;
      field = static_cast<int>(*n);
      return OptionUse::Taken;
    };
    const auto flag = [&item](bool& field) {
      const auto f = item.flag();
      if (!f) return OptionUse::BadValue;
      field = *f;
      return OptionUse::Taken;
    };
    if (item.horn == 0) {
      // The bus's own: not for one horn.
      if (item.key == "horns") return count(o.horns, kMaxHornNumber);
      if (item.key == "unrelated") return count(o.unrelated, 16);
      if (item.key == "report") return flag(o.report);
    }
    if (item.key == "openfail") return flag(o.openFails);
    if (item.key == "inuse") return flag(o.inUse);
    if (item.key == "restart") return count(o.restartMs, 600000);
    if (item.key == "pace") return count(o.paceUs, 1000000);
    if (item.key == "serial") {
      o.serial = QString::fromStdString(item.value.value_or(""));
      return OptionUse::Taken;
    }
    return OptionUse::Unknown;
  };
  std::string message;
  const auto horn = parseHornOptions(text.toStdString(), &message, busOption, hornNumber);
  if (!horn) {
    if (error) *error = QString::fromStdString(message);
    return std::nullopt;
  }
  options.horn = horn->horn;
  options.inputLength = horn->inputLength;
  options.outputLength = horn->outputLength;
  options.replies = horn->replies;
  options.dropAfter = horn->dropAfter;
  options.replyLength = horn->replyLength;
  options.productName = QString::fromStdString(horn->productName);
  options.firmwareAfter = horn->firmwareAfter;
  options.deviceTypeAfter = horn->deviceTypeAfter;
  options.text = text;
  return options;
}

}  // namespace

std::optional<Options> parseOptions(const QString& text, QString* error) { return parse(text, error, 0); }

Options Options::forHorn(int number) const {
  // The text parsed once already; it parses again.
  auto options = parse(text, nullptr, number);
  return options ? *options : *this;
}

QString Options::serialOf(int number) const {
  return serial ? *serial : QStringLiteral("SIM%1").arg(number, 4, 10, QLatin1Char('0'));
}

}  // namespace orva::sim
