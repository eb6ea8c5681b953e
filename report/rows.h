// A record as the rows of a table show it, the same on a terminal and in the
// window: the columns' headings, and each column's text of one record.
#pragma once

#include "record/entry.h"

#include <QString>
#include <QStringList>

namespace orva::report {

// The table's columns, and the record column each sorts by.
struct RowColumn {
  const char* heading;  // "TIME (UTC)"
  const char* sortBy;   // a column of the record ("at")
};
// shared: the line's record, whose last column is when it received a
// record; this computer's says whether a record went to the line.
const std::vector<RowColumn>& rowColumns(bool shared);

// The texts of one record under those headings: the time without its
// fraction, the firmware and settings as they ended ("01.00 -> 02.06" when
// changed), the file or what was asked, "--" for what is not known.
QStringList rowOf(const record::Entry& entry, bool shared);

// The record whole, one "name: value" line per column, for reading and
// copying.
QString wholeText(const record::Entry& entry);

}  // namespace orva::report
