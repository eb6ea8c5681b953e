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
      "  report          at the end of the run, print each horn's state to standard error\n");
}

std::optional<Options> parseOptions(const QString& text, QString* error) {
  Options options;
  // The keys of the bus and the run; the horn's own are parsed with it.
  const auto busOption = [&options](const OptionItem& item) {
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
    if (item.key == "horns") return count(options.horns, 8);
    if (item.key == "unrelated") return count(options.unrelated, 16);
    if (item.key == "openfail") return flag(options.openFails);
    if (item.key == "inuse") return flag(options.inUse);
    if (item.key == "report") return flag(options.report);
    return OptionUse::Unknown;
  };
  std::string message;
  const auto horn = parseHornOptions(text.toStdString(), &message, busOption);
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
  return options;
}

}  // namespace orva::sim
