// The record as a table the window pages through: the rows a filter lets
// through, in the order of a clicked column, read a page at a time on a
// thread of the model's own (never on the window's), so that a record of a
// million entries opens at once and costs its row numbers, not its rows.
// A row not read yet shows "..." until its page arrives.
#pragma once

#include "record/entry.h"
#include "report/figures.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orva::app {

class HistoryReader;

class HistoryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // recordPath: the local record's database, opened to read only.
  explicit HistoryModel(QString recordPath, QObject* parent = nullptr);
  ~HistoryModel() override;

  // Reads the record anew with this filter (its limit is not applied).
  void setFilter(const record::Filter& filter);
  const record::Filter& filter() const { return filter_; }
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

 signals:
  // The rows are known (rowCount), or the record could not be read.
  void ordered();

 private:
  void reorder();
  void ask(qint64 page) const;

  std::unique_ptr<HistoryReader> reader_;
  QThread thread_;
  record::Filter filter_;
  int sortColumn_ = 0;
  bool descending_ = true;
  quint64 token_ = 0;         // the ordering asked for last
  quint64 orderedToken_ = 0;  // the ordering the rows belong to
  qint64 rows_ = 0;
  QString problem_;
  mutable QHash<qint64, std::vector<record::Entry>> pages_;
  mutable QSet<qint64> asked_;
  mutable std::vector<qint64> recent_;  // pages read, the last one last
};

}  // namespace orva::app
