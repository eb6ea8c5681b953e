/*
 * Counts a production record entry by entry and turns the counts into charts. Data comes in
 * through add(), which updates the totals, the counts per day, reason and station, the horn table
 * and the queue of recent entries. The chart methods are const and read those counters, so they
 * can be called between two add() calls and show the state so far. The horn table stores indexes
 * into firmwares_, so neither means anything without the other. ranked() orders the charts of a
 * single series, rankOf() the results stacked within a day.
 */
#include "report/figures.h"

#include <algorithm>

namespace orva::report {

namespace {

// Results in a fixed order and colour on every chart: successes in greens
// first, then what needs a look.
struct ResultStyle {
  const char* result;
  QColor colour;
};
// The position in this list is the rank that rankOf() returns, so moving an entry also changes the
// stacking order in perDay().
const std::vector<ResultStyle>& resultStyles() {
  static const std::vector<ResultStyle> styles = {
      {"ok", QColor(0x1b, 0x9e, 0x77)},          {"updated", QColor(0x2c, 0x7f, 0xb8)},
      {"unchanged", QColor(0x66, 0xc2, 0xa5)},   {"sent", QColor(0x41, 0xb6, 0xc4)},
      {"answered", QColor(0x7f, 0xcd, 0xbb)},    {"unconfirmed", QColor(0xe6, 0xab, 0x02)},
      {"differs", QColor(0xe7, 0x29, 0x8a)},     {"cancelled", QColor(0x99, 0x99, 0x99)},
      {"failed", QColor(0xd9, 0x5f, 0x02)},      {"silent", QColor(0x75, 0x70, 0xb3)},
      {"garbled", QColor(0xa6, 0x76, 0x1d)},     {"pending", QColor(0xcc, 0xcc, 0x00)},
      {"interrupted", QColor(0xb1, 0x00, 0x26)}};
  return styles;
}

int rankOf(const QString& result) {
  const auto& s = resultStyles();
  for (std::size_t i = 0; i < s.size(); ++i)
    if (result == QLatin1String(s[i].result)) return static_cast<int>(i);
  // Unlisted results share one rank after the listed ones, 13 with the present list.
  return static_cast<int>(s.size());
}

QColor colourOf(const QString& result) {
  for (const ResultStyle& s : resultStyles())
    if (result == QLatin1String(s.result)) return s.colour;
  return {};
}

// Labels and their values as one series, largest first (equal ones by name).
chart::Chart ranked(chart::Kind kind, const QString& title, const QString& valueName, QList<QPair<QString, double>> items) {
  // Items gathered from a QHash arrive in no fixed order; the tie by name makes equal counts give
  // the same chart again.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  chart::Chart c{kind, title, valueName, {}, {chart::Series{}}};
  for (const auto& [label, value] : items) {
    c.labels << label;
    c.series[0].values << value;
  }
  return c;
}

// A time of the record ("2026-12-16T16:15:46.123Z") in ms since 1970; 0
// for a time in another form.
std::int64_t msOf(const QString& at) {
  // Gives -1 when the text is too short or holds something other than a digit, which the range
  // check below turns into 0. The separators between the fields are not looked at.
  const auto digits = [&](qsizetype from, qsizetype count) {
    std::int64_t n = 0;
    for (qsizetype i = from; i < from + count; ++i) {
      if (i >= at.size() || !at[i].isDigit()) return std::int64_t(-1);
      n = n * 10 + at[i].digitValue();
    }
    return n;
  };
  const std::int64_t y = digits(0, 4), m = digits(5, 2), d = digits(8, 2), h = digits(11, 2), min = digits(14, 2),
                     s = digits(17, 2), ms = digits(20, 3);
  if (y < 1970 || m < 1 || m > 12 || d < 1 || h < 0 || min < 0 || s < 0 || ms < 0) return 0;
  // Days since 1970 of a date of the Gregorian calendar.
  const std::int64_t ya = m <= 2 ? y - 1 : y;
  const std::int64_t era = ya / 400, yoe = ya - era * 400;
  // The year is counted from March, which puts the leap day at its end. For 2026-12-16: era 5, yoe
  // 26, doy 275 + 15 = 290, so days is 730485 + 9490 + 6 - 0 + 290 - 719468 = 20803.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  return ((days * 24 + h) * 60 + min) * 60000 + s * 1000 + ms;
}

}  // namespace

// Returns the horn's own slot or the free one where it belongs. The search ends only at one of
// these, so the part must have at least one free slot, which seen() ensures by growing first.
Figures::Horns::Slot* Figures::Horns::find(Part& part, std::uint64_t horn) {
  // Its place in [0, size) by the hash's bits below those of the part; the
  // next free one on.
  std::vector<Slot>& places = part.places;
  // Scales 32 bits of the hash to the table's size without a division: with 64 places, 0x80000000
  // * 64 >> 32 is place 32.
  std::size_t i = static_cast<std::size_t>((((horn >> 26) & 0xFFFFFFFFu) * places.size()) >> 32);
  while (places[i].horn != 0 && places[i].horn != horn) i = i + 1 == places.size() ? 0 : i + 1;
  return &places[i];
}

void Figures::Horns::grow(Part& part) {
  // By half again, never more than nine in ten slots used: the table is
  // little more than the horns it holds.
  std::vector<Slot> old(std::max<std::size_t>(64, part.places.size() + part.places.size() / 2));
  // A slot's place depends on the table's size, so after the swap the old entries are put in anew
  // through find(). The number used stays the same.
  old.swap(part.places);
  for (const Slot& s : old)
    if (s.horn != 0) *find(part, s.horn) = s;
}

void Figures::Horns::seen(std::uint64_t horn, std::int64_t atMs, std::uint32_t firmware) {
  // Zero marks a free slot, so a horn with that hash is kept under 1.
  if (horn == 0) horn = 1;
  Part& part = parts_[static_cast<std::size_t>(horn >> 58)];
  // An empty part grows here to 64 places before its first search; with 64, it grows again once 57
  // are used, as 58 * 10 > 64 * 9. This must come before find(), since growing moves the slots and
  // would leave the pointer dangling.
  if ((part.used + 1) * 10 > part.places.size() * 9) grow(part);
  Slot* slot = find(part, horn);
  // The later time wins, and of two at once the later read. A firmware
  // beyond the bits kept (four million firmwares) counts as the last one.
  const std::uint64_t seen = (static_cast<std::uint64_t>(std::max<std::int64_t>(atMs, 0)) << kFirmwareBits) |
                             std::min<std::uint64_t>(firmware, kFirmwareMask);
  if (slot->horn == 0) {
    // Only a horn not seen before takes up a slot; a later sighting overwrites the packed value in
    // place.
    ++part.used;
    *slot = {horn, seen};
  } else if (seen >> kFirmwareBits >= slot->seen >> kFirmwareBits) {
    slot->seen = seen;
  }
}

QString Figures::reasonOf(const record::Entry& entry) {
  const QString error = entry.error.trimmed();
  if (error.isEmpty()) return entry.result.isEmpty() ? QStringLiteral("(no result)") : entry.result;
  // A colon at the very start leaves nothing before it, so the error is then kept whole.
  const qsizetype colon = error.indexOf(QLatin1Char(':'));
  return (colon > 0 ? error.left(colon) : error).trimmed();
}

void Figures::add(const record::Entry& e) {
  ++count_;
  // Times are compared as text, which follows their order in time because the record's form runs
  // from year down to milliseconds with fixed widths.
  if (first_.isEmpty() || e.at < first_) first_ = e.at;
  if (e.at > last_) last_ = e.at;
  const QString day = e.at.left(10);
  ++perDay_[day][e.result];
  ++resultsSeen_[e.result];
  if (!record::succeeded(e.result)) {
    ++failures_;
    ++reasons_[reasonOf(e)];
  }
  // The firmware after the operation is what the horn now holds; the one before stands in when
  // none was noted.
  const QString& firmware = !e.firmwareAfter.isEmpty() ? e.firmwareAfter : e.firmwareBefore;
  const QString& horn = !e.serial.isEmpty() ? e.serial : e.path;
  if (!firmware.isEmpty() && !horn.isEmpty()) {
    // A serial and a path are told apart, as the names of two horns.
    const std::uint64_t hash = qHash(horn, e.serial.isEmpty() ? 1u : 0u);
    auto index = firmwareIndex_.constFind(firmware);
    if (index == firmwareIndex_.cend()) {
      // The index is the list's size before the append, so the hash and the list must grow
      // together and entries must never be removed or reordered.
      index = firmwareIndex_.insert(firmware, static_cast<std::uint32_t>(firmwares_.size()));
      firmwares_ << firmware;
    }
    horns_.seen(hash, msOf(e.at), index.value());
  }
  Station& station = perStation_[e.station.isEmpty() ? QStringLiteral("(unnamed)") : e.station];
  ++station.operations;
  // A negative duration counts as 0, and one too long for 32 bits as the largest value.
  station.durationsMs.push_back(static_cast<std::uint32_t>(std::clamp<qint64>(e.durationMs, 0, UINT32_MAX)));
  if (latestKept_ > 0) {
    latest_.push_back(e);
    // The front is the entry added longest ago, so "latest" follows the order of the add() calls,
    // not the times. With a limit of 0 or less nothing is kept.
    if (latest_.size() > static_cast<std::size_t>(latestKept_)) latest_.pop_front();
  }
}

chart::Chart Figures::perDay() const {
  QStringList results = resultsSeen_.keys();
  // The keys come sorted by name and the sort is stable, so unlisted results of equal rank stay in
  // name order.
  std::stable_sort(results.begin(), results.end(), [](const QString& a, const QString& b) { return rankOf(a) < rankOf(b); });
  chart::Chart c{chart::Kind::StackedBars, QStringLiteral("Operations per day"), QStringLiteral("operations"),
                 perDay_.keys(), {}};
  for (const QString& r : results) {
    chart::Series s{r, {}, colourOf(r)};
    // A day without this result gives 0, which keeps the values in step with the labels.
    for (const QString& day : c.labels) s.values << static_cast<double>(perDay_[day].value(r));
    c.series << s;
  }
  return c;
}

chart::Chart Figures::failuresByReason() const {
  QList<QPair<QString, double>> items;
  for (auto it = reasons_.begin(); it != reasons_.end(); ++it) items.append({it.key(), static_cast<double>(it.value())});
  chart::Chart c = ranked(chart::Kind::Pareto, QStringLiteral("Failures by reason"), QStringLiteral("failures"), items);
  c.series[0].colour = colourOf(QStringLiteral("failed"));
  return c;
}

chart::Chart Figures::firmware() const {
  QHash<QString, qint64> counts;
  // Counts horns rather than operations: a horn updated three times is one slot and adds one, to
  // the firmware last seen.
  horns_.each([&](std::uint32_t firmware) { ++counts[firmwares_.value(static_cast<qsizetype>(firmware))]; });
  QList<QPair<QString, double>> items;
  for (auto it = counts.begin(); it != counts.end(); ++it) items.append({it.key(), static_cast<double>(it.value())});
  return ranked(chart::Kind::Bars, QStringLiteral("Firmware of the horns, as last seen"), QStringLiteral("horns"), items);
}

chart::Chart Figures::operationsPerStation() const {
  QList<QPair<QString, double>> items;
  for (auto it = perStation_.begin(); it != perStation_.end(); ++it)
    items.append({it.key(), static_cast<double>(it.value().operations)});
  return ranked(chart::Kind::Bars, QStringLiteral("Operations per station"), QStringLiteral("operations"), items);
}

chart::Chart Figures::medianSecondsPerStation() const {
  QList<QPair<QString, double>> items;
  for (auto it = perStation_.begin(); it != perStation_.end(); ++it) {
    // A copy, because nth_element reorders its input and the stored durations must stay untouched
    // in a const method.
    std::vector<std::uint32_t> d = it.value().durationsMs;
    if (d.empty()) continue;
    const std::size_t mid = d.size() / 2;
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(mid), d.end());
    double median = static_cast<double>(d[mid]);
    // With an even count the lower middle value is the largest of those left of mid. For 1000,
    // 4000, 2000 and 3000 ms, d[2] is 3000 and the largest before it 2000, giving 2500 ms, shown
    // as 2.5 s.
    if (d.size() % 2 == 0) median = (median + static_cast<double>(*std::max_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(mid)))) / 2;
    items.append({it.key(), median / 1000});
  }
  return ranked(chart::Kind::Bars, QStringLiteral("Median duration per station"), QStringLiteral("s"), items);
}

}  // namespace orva::report
