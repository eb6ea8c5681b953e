/*
 * Writes tables, JSON objects and CSV lines for the history. TextTable holds back its first rows
 * to measure the columns, then fixes the widths and passes further rows straight to its output
 * function; it writes cells as they come, so control characters have to go through shownText()
 * before. The JSON and CSV writers append to the caller's string and take their columns from
 * record::columns(), plus extra ones that differ between the local and the shared record.
 */
#include "cli/history_forms.h"

#include "base/console.h"

#include <algorithm>

namespace orva::cli {

namespace {

bool isControl(char16_t u) { return u < 0x20 || u == 0x7F; }

}  // namespace

QString shownText(const QString& text) {
  const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
  if (std::none_of(s, s + text.size(), isControl)) return text;
  return terminalText(text);
}

// sized is the number of rows the widths are taken from. A maxWidth of 0 means no limit, and
// giving holds the columns, counted from 0, that may be cut.
TextTable::TextTable(Put put, qsizetype maxWidth, std::set<int> giving, std::size_t sized)
    : put_(std::move(put)), maxWidth_(maxWidth), giving_(std::move(giving)), sized_(std::max<std::size_t>(sized, 1)) {}

// While rows are held back this returns true without writing, so a false can concern an earlier
// row than the one just added.
bool TextTable::add(QStringList row, QString under) {
  if (fixed_) return write(row, under);
  held_.emplace_back(std::move(row), std::move(under));
  if (held_.size() < sized_) return true;
  return finish();
}

// Has to be called after the last row, or a table with fewer than sized rows is never written. The
// held rows are taken out before writing, so a second call does not repeat them.
bool TextTable::finish() {
  if (!fixed_) size();
  fixed_ = true;
  std::vector<std::pair<QStringList, QString>> held;
  held.swap(held_);
  for (const auto& [row, under] : held)
    if (!write(row, under)) return false;
  return true;
}

void TextTable::size() {
  std::vector<qsizetype> least;
  for (const auto& held : held_) {
    const QStringList& row = held.first;
    for (int c = 0; c < row.size(); ++c) {
      const auto i = static_cast<std::size_t>(c);
      if (width_.size() <= i) width_.resize(i + 1, 0);
      width_[i] = std::max(width_[i], row[c].size());
    }
  }
  const QStringList heading = held_.empty() ? QStringList() : held_.front().first;
  // A giving column may shrink to 8 or to its heading's length, whichever is more: a heading of 10
  // characters keeps 10. The other columns keep their full width.
  for (std::size_t i = 0; i < width_.size(); ++i)
    least.push_back(giving_.count(static_cast<int>(i)) ? std::min(width_[i], std::max<qsizetype>(8, heading.value(int(i)).size()))
                                                       : width_[i]);
  const auto total = [&] {
    qsizetype sum = 0;
    for (const qsizetype w : width_) sum += w + 2;
    return sum - 2;
  };
  // Takes one character at a time from the widest column that can still give. Widths of 30 and 20
  // with 12 too many first become 20 and 20, then 19 and 19.
  while (maxWidth_ > 0 && total() > maxWidth_) {
    std::size_t widest = width_.size();
    for (std::size_t i = 0; i < width_.size(); ++i)
      if (width_[i] > least[i] && (widest == width_.size() || width_[i] > width_[widest])) widest = i;
    // Nothing is left to give: the table stays wider than maxWidth rather than cut a column that
    // must be whole.
    if (widest == width_.size()) break;
    --width_[widest];
  }
}

bool TextTable::write(const QStringList& row, const QString& under) {
  QString line;
  for (int c = 0; c < row.size(); ++c) {
    const auto i = static_cast<std::size_t>(c);
    const QString& cell = row[c];
    // A row written after the sizing may have more cells than the rows measured; such a cell gets
    // its own length.
    const qsizetype w = i < width_.size() ? width_[i] : cell.size();
    const qsizetype start = line.size();
    // Only a column that gives way is cut; the widths fit every cell of
    // the rows they were sized by.
    if (cell.size() > w && w > 3 && giving_.count(c)) {
      line += QStringView(cell).left(w - 3);
      line += QLatin1String("...");
    } else {
      line += cell;
    }
    // With a width of 8, a cell of 5 gets 5 spaces. One of 12 moves the rest of its row to the
    // right but keeps a gap of 2. The last cell gets none.
    if (c + 1 < row.size()) line += QString(std::max<qsizetype>(2, w + 2 - (line.size() - start)), QLatin1Char(' '));
  }
  line += QLatin1Char('\n');
  if (!under.isEmpty()) {
    const QString indented = QStringLiteral("    ") + under;
    if (maxWidth_ > 0 && indented.size() > maxWidth_) {
      line += QStringView(indented).left(maxWidth_ - 3);
      line += QLatin1String("...");
    } else {
      line += indented;
    }
    line += QLatin1Char('\n');
  }
  return put_(line);
}

QString tableText(const std::vector<QStringList>& rows, qsizetype maxWidth, const std::set<int>& giving) {
  QString text;
  TextTable table([&](const QString& piece) {
    text += piece;
    return true;
  }, maxWidth, giving);
  for (const QStringList& row : rows) (void)table.add(row);
  (void)table.finish();
  return text;
}

QStringList extraColumns(bool shared) {
  return shared ? QStringList{QStringLiteral("received_at")} : QStringList{QStringLiteral("sent"), QStringLiteral("send_error")};
}

namespace {

// Must keep the order of extraColumns(): the JSON finds these values by position and the CSV
// writes them under that heading.
QStringList extraValues(const record::Entry& e, bool shared) {
  return shared ? QStringList{e.receivedAt} : QStringList{e.sendState, e.sendError};
}

char16_t hexDigit(unsigned v) { return static_cast<char16_t>(v < 10 ? u'0' + v : u'a' + v - 10); }

// A JSON string as Qt's JSON writer makes it: the quote, the backslash and
// control characters escaped (the short forms where JSON has them), a
// surrogate without its pair as \uXXXX, everything else as it is.
void appendJsonString(QString& out, const QString& v) {
  out += QLatin1Char('"');
  const char16_t* s = reinterpret_cast<const char16_t*>(v.utf16());
  const qsizetype n = v.size();
  // Start of the stretch not yet copied. Ordinary characters are only passed over, and the whole
  // stretch is appended when an escape or the end is reached.
  qsizetype plain = 0;
  const auto escape = [&](qsizetype i, QLatin1String with) {
    out.append(v.constData() + plain, i - plain);
    out += with;
    plain = i + 1;
  };
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = s[i];
    if (u >= 0x20 && u != u'"' && u != u'\\' && (u < 0xD800 || u > 0xDFFF)) continue;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    switch (u) {
      case u'"': escape(i, QLatin1String("\\\"")); break;
      case u'\\': escape(i, QLatin1String("\\\\")); break;
      case u'\b': escape(i, QLatin1String("\\b")); break;
      case u'\f': escape(i, QLatin1String("\\f")); break;
      case u'\n': escape(i, QLatin1String("\\n")); break;
      case u'\r': escape(i, QLatin1String("\\r")); break;
      case u'\t': escape(i, QLatin1String("\\t")); break;
      default: {
        out.append(v.constData() + plain, i - plain);
        const char16_t code[] = {u'\\', u'u', hexDigit(u >> 12 & 0xF), hexDigit(u >> 8 & 0xF), hexDigit(u >> 4 & 0xF),
                                 hexDigit(u & 0xF)};
        out.append(reinterpret_cast<const QChar*>(code), 6);
        plain = i + 1;
      }
    }
  }
  out.append(v.constData() + plain, n - plain);
  out += QLatin1Char('"');
}

// The keys of a record's object in the order a JSON object keeps them
// (sorted), each with the record column it comes from (>= 0) or the extra
// column (-1 - i).
struct Key {
  QString quoted;  // "\"at\":"
  // The extra columns 0 and 1 are held as -1 and -2, and -1 - from gives the index back.
  int from;
};
std::vector<Key> keysOf(bool shared) {
  std::vector<std::pair<QString, int>> names;
  const std::vector<record::Column>& columns = record::columns();
  for (std::size_t i = 0; i < columns.size(); ++i) names.emplace_back(QLatin1String(columns[i].name), static_cast<int>(i));
  const QStringList extra = extraColumns(shared);
  for (int i = 0; i < extra.size(); ++i) names.emplace_back(extra[i], -1 - i);
  std::sort(names.begin(), names.end());
  std::vector<Key> keys;
  for (const auto& [name, from] : names) {
    QString quoted;
    appendJsonString(quoted, name);
    keys.push_back({quoted + QLatin1Char(':'), from});
  }
  return keys;
}

}  // namespace

void appendJson(QString& out, const record::Entry& e, bool shared) {
  static const std::vector<Key> local = keysOf(false), line = keysOf(true);
  const std::vector<record::Column>& columns = record::columns();
  out += QLatin1Char('{');
  bool first = true;
  QStringList extra;
  for (const Key& key : shared ? line : local) {
    if (!first) out += QLatin1Char(',');
    first = false;
    out += key.quoted;
    if (key.from >= 0) {
      const record::Column& c = columns[static_cast<std::size_t>(key.from)];
      // An integer column's text is its number in decimal, as JSON writes it.
      if (c.integer) out += c.get(e);
      else appendJsonString(out, c.get(e));
    } else {
      if (extra.isEmpty()) extra = extraValues(e, shared);
      appendJsonString(out, extra[-1 - key.from]);
    }
  }
  out += QLatin1Char('}');
}

QString csvCell(const QString& value, bool integer) {
  QString v = value;
  // A device's strings come from the device: a control character (ESC) is
  // written as the table writes it, never raw to a terminal or a file that
  // one will show. Line breaks and tabs are the CSV's to quote.
  if (std::any_of(v.cbegin(), v.cend(), [](QChar c) {
        return (c.unicode() < 0x20 && c != u'\n' && c != u'\r' && c != u'\t') || c.unicode() == 0x7F;
      })) {
    QString escaped;
    for (const QChar c : v) {
      if ((c.unicode() < 0x20 && c != u'\n' && c != u'\r' && c != u'\t') || c.unicode() == 0x7F)
        escaped += terminalText(QString(c));
      else
        escaped += c;
    }
    v = escaped;
  }
  // A spreadsheet would take such a cell for a formula, so "=A1" becomes "'=A1", while a number
  // such as "-5" stays.
  if (!integer && !v.isEmpty() && QStringLiteral("=+-@\t\r").contains(v[0])) {
    bool number = false;
    v.toDouble(&number);
    if (!number) v.prepend(QLatin1Char('\''));
  }
  // Comes last, so that the quotes also enclose an apostrophe added above. Quotes inside are
  // doubled: a"b becomes "a""b".
  if (v.contains(QLatin1Char(',')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n')) ||
      v.contains(QLatin1Char('\r'))) {
    v.replace(QLatin1String("\""), QLatin1String("\"\""));
    v = QLatin1Char('"') + v + QLatin1Char('"');
  }
  return v;
}

namespace {

// A cell appended as csvCell writes it; most cells need nothing of it and
// go as they are.
void appendCsvCell(QString& out, const QString& v, bool integer) {
  const char16_t* s = reinterpret_cast<const char16_t*>(v.utf16());
  // Has to catch whatever csvCell() would change; a new rule there needs its test here too. A
  // leading tab or carriage return already counts as a control character.
  const bool plain = std::none_of(s, s + v.size(), [](char16_t u) { return isControl(u) || u == u',' || u == u'"'; }) &&
                     (integer || v.isEmpty() || (s[0] != u'=' && s[0] != u'+' && s[0] != u'-' && s[0] != u'@'));
  out += plain ? v : csvCell(v, integer);
}

}  // namespace

void appendCsvHeading(QString& out, bool shared) {
  QStringList names;
  for (const record::Column& c : record::columns()) names << QLatin1String(c.name);
  out += (names + extraColumns(shared)).join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

// The order of the cells must be that of appendCsvHeading().
void appendCsv(QString& out, const record::Entry& e, bool shared) {
  bool first = true;
  for (const record::Column& c : record::columns()) {
    if (!first) out += QLatin1Char(',');
    first = false;
    appendCsvCell(out, c.get(e), c.integer);
  }
  for (const QString& v : extraValues(e, shared)) {
    out += QLatin1Char(',');
    appendCsvCell(out, v, false);
  }
  out += QStringLiteral("\r\n");
}

}  // namespace orva::cli
