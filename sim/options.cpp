/*
 * Parses the whole --simulate text into Options for the tool, joining the bus's and the run's own
 * keys to those of a horn. parse hands the text to parseHornOptions with a callback for the keys
 * that one does not know, then checks the combinations that concern several keys. parseOptions
 * runs it for the horns in general, and forHorn runs it again on the stored text to get one horn's
 * settings.
 */
#include "sim/options.h"

#include "sim/horn_options.h"

namespace orva::sim {

QString optionsHelp() { return QString::fromStdString(optionsHelpText()); }

namespace {

// Parses the options of horn hornNumber (0: those of every horn, the
// numbered items only checked).
std::optional<Options> parse(const QString& text, QString* error, int hornNumber) {
  Options options;
  Options elsewhere;  // where the items of the other horns are checked
  // The keys of the bus and the run; the horn's own are parsed with it.
  const auto busOption = [&options, &elsewhere, hornNumber](const OptionItem& item) {
    // For horn 2, "2:inuse" lands in options and "3:inuse" in elsewhere. With hornNumber 0 every
    // numbered item goes to elsewhere.
    Options& o = item.horn == 0 || item.horn == hornNumber ? options : elsewhere;
    const auto count = [&item](int& field) {
      const OptionSpec& spec = optionSpec(item.key);
      const auto n = item.number(spec.low, spec.high);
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
    // A numbered item with one of these keys falls through to the end, so "2:horns=3" is reported
    // as an unknown option.
    if (item.horn == 0) {
      // The bus's own: not for one horn.
      if (item.key == "horns") return count(o.horns);
      if (item.key == "unrelated") return count(o.unrelated);
      if (item.key == "report") return flag(o.report);
      if (item.key == "bus") {
        o.busPath = QString::fromStdString(item.value.value_or(""));
        // A bare "bus" and "bus=" are both refused, since an empty path means that no bus was
        // asked for.
        return o.busPath.isEmpty() ? OptionUse::BadValue : OptionUse::Taken;
      }
      if (item.key == "busunplug") return count(o.busUnplugAfter);
      if (item.key == "busflood") return flag(o.busFlood);
      if (item.key == "nohid") return flag(o.noHid);
      if (item.key == "replay") {
        o.replayPath = QString::fromStdString(item.value.value_or(""));
        return o.replayPath.isEmpty() ? OptionUse::BadValue : OptionUse::Taken;
      }
      // Must stand before the numeric pace below, which would refuse "trace" as a bad number.
      if (item.key == "pace" && item.value == "trace") {
        o.paceTrace = true;
        return OptionUse::Taken;
      }
    }
    if (item.key == "openfail") return flag(o.openFails);
    if (item.key == "inuse") return flag(o.inUse);
    if (item.key == "restart") return count(o.restartMs);
    if (item.key == "pace") return count(o.paceUs);
    if (item.key == "busexception") return flag(o.busSlave.exceptionOnly);
    if (item.key == "busmute") return flag(o.busSlave.mute);
    if (item.key == "buslate") return count(o.busSlave.lateMs);
    if (item.key == "busignorenext") return flag(o.busSlave.ignoresNext);
    if (item.key == "serial") {
      // An empty serial is stored as given, which serialOf tells apart from none at all.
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
  // A trace holds one horn's reports, and only a trace has a pace of its own.
  const auto refuse = [error](const QString& value, const char* key, const char* why) {
    // The three-argument arg() replaces all places at once, so a "%2" inside the user's value is
    // left as it is.
    if (error) *error = QStringLiteral("bad value '%1' for simulation option '%2': %3").arg(value, QLatin1String(key), QLatin1String(why));
    return std::nullopt;
  };
  // Tested only after the whole text is read, because replay and horns may come in either order.
  if (!options.replayPath.isEmpty() && options.horns != 1)
    return refuse(options.replayPath, "replay", "a trace plays one horn, not with horns");
  if (options.paceTrace && options.replayPath.isEmpty()) return refuse(QStringLiteral("trace"), "pace", "it needs replay=TRACE");
  options.device = *horn;
  options.text = text;
  return options;
}

}  // namespace

// Horn number 0 has the numbered items checked without applying them, so a mistake in any horn's
// item shows up here and not first in forHorn.
Result<Options> parseOptions(const QString& text) {
  QString error;
  auto options = parse(text, &error, 0);
  if (!options) return Error(error);
  return std::move(*options);
}

// The result is built from the text alone: a field changed in this object after parsing is not
// carried over, unless the parse fails and a copy of this object is returned.
Options Options::forHorn(int number) const {
  // The text parsed once already; it parses again.
  auto options = parse(text, nullptr, number);
  return options ? *options : *this;
}

QString Options::serialOf(int number) const {
  // The number is padded to four digits, 7 giving SIM0007; a longer one is not cut.
  return serial ? *serial : QStringLiteral("SIM%1").arg(number, 4, 10, QLatin1Char('0'));
}

}  // namespace orva::sim
