// The record as a table the window pages through: the rows a filter lets
// through, in the order of a clicked column, read a page at a time on a
// thread of the model's own (never on the window's), so that a record of a
// million entries opens at once and costs its row numbers, not its rows.
// A row not read yet shows "..." until its page arrives.
// With a line's record set up, the model reads that one instead when asked
// (setLine): the newest kLineRows records the filter lets through, read on
// the same thread and ordered there.
#pragma once

#include "record/entry.h"
#include "report/figures.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orva::app {

class HistoryReader;

class HistoryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // recordPath: the local record's database, opened to read only;
  // lineRecord: the line's record (a PostgreSQL connection string), empty
  // when none is set up; lineRows: how many of its records are read at most.
  explicit HistoryModel(QString recordPath, QObject* parent = nullptr, QString lineRecord = {}, int lineRows = kLineRows);
  ~HistoryModel() override;

  // Reads the record anew with this filter (its limit is not applied).
  void setFilter(const record::Filter& filter);
  const record::Filter& filter() const { return filter_; }
  // Reads the line's record (true) or this computer's (false) anew.
  void setLine(bool line);
  bool line() const { return line_; }
  // The line's record held more records than the view reads of it: the
  // rows are its newest lineRows.
  bool cut() const { return cut_; }
  // The entry of a row, when its page has been read.
  std::optional<record::Entry> entryAt(int row) const;
  // Why the record could not be read; empty while it could.
  const QString& problem() const { return problem_; }
  // A new filter or order is being read: the rows shown are the last ones.
  bool ordering() const { return orderedToken_ != token_; }
  // Counts the filter's records on the reader's thread; done gets the
  // figures on this one (never, when the filter changes first).
  void countFigures(std::function<void(std::shared_ptr<const report::Figures>, QString problem)> done);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

  // Rows a page holds.
  static constexpr int kPageRows = 128;
  // Records of the line's record the view reads at most: held whole, at
  // about 2 KiB each, they stay within some 40 MiB.
  static constexpr int kLineRows = 20000;

 signals:
  // The rows are known (rowCount), or the record could not be read.
  void ordered();

 private:
  void reorder();
  void ask(qint64 page) const;

  std::unique_ptr<HistoryReader> reader_;
  QThread thread_;
  record::Filter filter_;
  bool line_ = false;       // the record asked for last
  bool shownLine_ = false;  // the record the rows are of
  bool cut_ = false;
  int sortColumn_ = 0;
  bool descending_ = true;
  quint64 token_ = 0;         // the ordering asked for last
  quint64 orderedToken_ = 0;  // the ordering the rows belong to
  quint64 firstToken_ = 0;    // the ordering whose first page is shown
  std::atomic<quint64> latest_{0};  // token_, for the reader's thread
  qint64 rows_ = 0;
  QString problem_;
  mutable QHash<qint64, std::vector<record::Entry>> pages_;
  mutable QSet<qint64> asked_;
  mutable std::vector<qint64> recent_;  // pages read, the last one last
};

}  // namespace orva::app
