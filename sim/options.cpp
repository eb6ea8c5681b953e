#include "sim/options.h"

#include "orva_settings.h"

#include <QStringList>

namespace orva::sim {

namespace {

std::optional<long long> toNumber(const QString& text) {
  bool ok = false;
  const long long value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                              ? text.mid(2).toLongLong(&ok, 16)
                              : text.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<std::array<std::uint8_t, 4>> toSignature(const QString& text) {
  if (text.size() != 8) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{};
  for (int k = 0; k < 4; ++k) {
    bool ok = false;
    bytes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(text.mid(2 * k, 2).toUInt(&ok, 16));
    if (!ok) return std::nullopt;
  }
  return bytes;
}

}  // namespace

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
  options.horn.signature = settings::ReplySignature;
  const auto fail = [error](const QString& message) {
    if (error) *error = message;
    return std::nullopt;
  };

  for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    const QString key = (eq < 0 ? item : item.left(eq)).trimmed();
    const QString value = eq < 0 ? QString() : item.mid(eq + 1).trimmed();
    const auto bad = [&]() { return fail(QStringLiteral("bad value '%1' for simulation option '%2'").arg(value, key)); };
    const auto number = [&](long long low, long long high) -> std::optional<long long> {
      const auto n = toNumber(value);
      if (!n || *n < low || *n > high) return std::nullopt;
      return n;
    };
    const auto flag = [&]() -> std::optional<bool> {
      if (eq < 0 || value == QLatin1String("1") || value == QLatin1String("yes")) return true;
      if (value == QLatin1String("0") || value == QLatin1String("no")) return false;
      return std::nullopt;
    };

    if (key == QLatin1String("horns")) {
      const auto n = number(0, 8); if (!n) return bad(); options.horns = int(*n);
    } else if (key == QLatin1String("unrelated")) {
      const auto n = number(0, 16); if (!n) return bad(); options.unrelated = int(*n);
    } else if (key == QLatin1String("address")) {
      const auto n = number(0, 255); if (!n) return bad(); options.horn.address = std::uint8_t(*n);
    } else if (key == QLatin1String("baud")) {
      const auto n = number(-2147483648LL, 4294967295LL); if (!n) return bad();
      options.horn.baudRate = static_cast<std::uint32_t>(*n);
    } else if (key == QLatin1String("parity")) {
      const auto n = number(0, 255); if (!n) return bad(); options.horn.parity = std::uint8_t(*n);
    } else if (key == QLatin1String("databits")) {
      const auto n = number(0, 255); if (!n) return bad(); options.horn.dataBits = std::uint8_t(*n);
    } else if (key == QLatin1String("stopbits")) {
      const auto n = number(0, 255); if (!n) return bad(); options.horn.stopBits = std::uint8_t(*n);
    } else if (key == QLatin1String("fw")) {
      const QStringList parts = value.split(QLatin1Char('.'));
      bool okMajor = false, okMinor = false;
      if (parts.size() != 2) return bad();
      const uint major = parts[0].toUInt(&okMajor, 16), minor = parts[1].toUInt(&okMinor, 16);
      if (!okMajor || !okMinor || major > 255 || minor > 255) return bad();
      options.horn.firmwareMajor = std::uint8_t(major);
      options.horn.firmwareMinor = std::uint8_t(minor);
    } else if (key == QLatin1String("type")) {
      bool ok = false;
      const uint type = value.toUInt(&ok, 16);
      if (!ok || type > 255) return bad();
      options.horn.deviceType = std::uint8_t(type);
    } else if (key == QLatin1String("signature")) {
      const auto signature = toSignature(value); if (!signature) return bad();
      options.horn.signature = *signature;
    } else if (key == QLatin1String("noreply")) {
      const auto f = flag(); if (!f) return bad(); options.replies = !*f;
    } else if (key == QLatin1String("inlen")) {
      const auto n = number(1, 4096); if (!n) return bad(); options.inputLength = int(*n);
    } else if (key == QLatin1String("outlen")) {
      const auto n = number(1, 4096); if (!n) return bad(); options.outputLength = int(*n);
    } else if (key == QLatin1String("replylen")) {
      const auto n = number(1, 4096); if (!n) return bad(); options.replyLength = int(*n);
    } else if (key == QLatin1String("drop")) {
      const auto n = number(0, 1LL << 30); if (!n) return bad(); options.dropAfter = int(*n);
    } else if (key == QLatin1String("openfail")) {
      const auto f = flag(); if (!f) return bad(); options.openFails = *f;
    } else if (key == QLatin1String("inuse")) {
      const auto f = flag(); if (!f) return bad(); options.inUse = *f;
    } else if (key == QLatin1String("report")) {
      const auto f = flag(); if (!f) return bad(); options.report = *f;
    } else if (key == QLatin1String("product")) {
      options.productName = value;
    } else {
      return fail(QStringLiteral("unknown simulation option '%1'").arg(key));
    }
  }
  return options;
}

}  // namespace orva::sim
