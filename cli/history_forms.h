// The forms the command line prints records in, each written as the
// records are read, one at a time: a text table, JSON and CSV. A million
// records cost the time of their reading, never their size in memory.
#pragma once

#include "record/entry.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace orva::cli {

// Rows as a text table: each column as wide as its widest cell, two spaces
// between columns, the last column not padded. With maxWidth, the widest of
// the columns that may give way do so until a line fits (none narrower than
// its heading or 8), and a cell cut short ends in "...". The first row is
// the heading.
//
// The widths come from the first rows (up to sized of them): a table of at
// most that many rows is the same as if it were sized whole. A row after
// them that is wider keeps the widths: a cell of a column that gives way is
// cut as the others are, any other cell is shown whole and pushes the rest
// of its line to the right (a serial or a station is never cut).
class TextTable {
 public:
  using Put = std::function<bool(const QString&)>;
  TextTable(Put put, qsizetype maxWidth = 0, std::set<int> giving = {}, std::size_t sized = SIZE_MAX);
  // A row, and a line to show under it, indented and cut to the width
  // (nothing when empty). False once a piece could not be put out.
  bool add(QStringList row, QString under = {});
  // The rows still held. False when they could not be put out.
  bool finish();

 private:
  void size();
  bool write(const QStringList& row, const QString& under);

  Put put_;
  qsizetype maxWidth_;
  std::set<int> giving_;
  std::size_t sized_;
  std::vector<std::pair<QStringList, QString>> held_;
  std::vector<qsizetype> width_;
  bool fixed_ = false;
};

// All rows at once, as one text.
QString tableText(const std::vector<QStringList>& rows, qsizetype maxWidth = 0, const std::set<int>& giving = {});

// What a database tells of each record besides its columns: whether this
// computer's has gone to the line ("sent", "send_error"), or when the line's
// received it ("received_at").
QStringList extraColumns(bool shared);

// One record as a JSON object, appended to out: every column and the extra
// ones, keys in their sorted order, integers as numbers, text as strings.
void appendJson(QString& out, const record::Entry& entry, bool shared);

// The CSV's heading line and one record's line, each ending in CRLF.
void appendCsvHeading(QString& out, bool shared);
void appendCsv(QString& out, const record::Entry& entry, bool shared);

// A cell of the CSV: quoted when it must be; a text that a spreadsheet would
// take for a formula starts with a quote mark. A number ("-5") is no
// formula and stays as it is.
QString csvCell(const QString& value, bool integer);

// Text from a horn or a file as a terminal shows it (terminalText), without
// a copy when it needs no escape.
QString shownText(const QString& text);

}  // namespace orva::cli
