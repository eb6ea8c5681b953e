/*
 * Feeds a table view from a large record without querying a database on the window's thread. The
 * model holds the filter, the sort column and the source; a change to one of them starts a new
 * ordering under a higher token. A reader object on its own thread does the queries and posts its
 * results back as queued calls. Rows come in pages, fetched when the view first asks for a cell in
 * them and kept in a small cache. A result whose token is no longer the current one is dropped, so
 * a slow old read cannot overwrite newer rows.
 */
#include "app/history_model.h"

#include "record/local_store.h"
#include "record/shared_store.h"
#include "report/rows.h"

#include <QMetaObject>

#include <algorithm>

namespace orva::app {

// Lives on the model's thread: the databases and the ordering of the rows.
class HistoryReader : public QObject {
 public:
  HistoryReader(QString path, QString line, int lineRows) : path_(std::move(path)), line_(std::move(line)), lineLimit_(lineRows) {}

  struct Ordering {
    qint64 rows = 0;
    bool cut = false;  // the line's record held more than was read
  };
  // Makes the ordering that page() then reads from. Both sources' rows are cleared first, because
  // page() takes lineRows_ whenever it holds anything. The stop callback reaches only this
  // computer's record; a read of the line's record runs to its end.
  Result<Ordering> order(const record::Filter& filter, const QString& column, bool descending, bool line,
                         const std::function<bool()>& stopped = {}) {
    lineRows_.clear();
    ordered_ = {};
    if (line) return orderLine(filter, column, descending);
    // Opened on first use, on the reader's thread, and kept for later orderings. A failed open
    // leaves store_ empty, so the next ordering tries again.
    if (!store_) {
      Result<std::unique_ptr<record::LocalStore>> opened = record::LocalStore::open(path_, record::LocalStore::Access::Read);
      if (!opened) return opened.error();
      store_ = std::move(opened).value();
    }
    Result<record::LocalStore::Ordered> o = store_->order(filter, column, descending, 0, stopped);
    if (!o) return o.error();
    ordered_ = std::move(o).value();
    return Ordering{static_cast<qint64>(ordered_.places.size()), false};
  }
  // The ordering's first count rows, read at once: painted while the whole
  // ordering of a large record is made.
  Result<std::vector<record::Entry>> first(const record::Filter& filter, const QString& column, bool descending,
                                           int count) {
    if (!store_) {
      Result<std::unique_ptr<record::LocalStore>> opened = record::LocalStore::open(path_, record::LocalStore::Access::Read);
      if (!opened) return opened.error();
      store_ = std::move(opened).value();
    }
    // This short ordering stays local: ordered_ must hold only the whole one, or page() would find
    // nothing after the first rows.
    Result<record::LocalStore::Ordered> o = store_->order(filter, column, descending, static_cast<std::size_t>(count));
    if (!o) return o.error();
    return store_->page(*o, 0, static_cast<std::size_t>(count));
  }
  // For the line's rows both ends are clamped: with 250 rows, first 200 and count 100 give rows
  // 200 to 249, and a first beyond the end gives an empty page.
  Result<std::vector<record::Entry>> page(qint64 first, int count) const {
    if (!lineRows_.empty()) {
      const std::size_t from = std::min(lineRows_.size(), static_cast<std::size_t>(first));
      const std::size_t to = std::min(lineRows_.size(), from + static_cast<std::size_t>(count));
      return std::vector<record::Entry>(lineRows_.begin() + static_cast<std::ptrdiff_t>(from),
                                        lineRows_.begin() + static_cast<std::ptrdiff_t>(to));
    }
    if (!store_) return std::vector<record::Entry>{};
    return store_->page(ordered_, static_cast<std::size_t>(first), static_cast<std::size_t>(count));
  }
  // Goes through the matching records themselves, not the rows on show, so for the line the
  // figures also cover records beyond the table's limit.
  Status figures(const record::Filter& filter, bool line, report::Figures& into) {
    record::Filter all = filter;
    all.limit = 0;
    const auto add = [&](const record::Entry& e) {
      into.add(e);
      return true;
    };
    if (line) {
      if (const Status up = connectLine(); !up) return up;
      return shared_->find(all, add);
    }
    if (!store_) return {};
    return store_->find(all, add);
  }

 private:
  // Keeps a connection that still works. One that has failed is let go and made anew, so a lost
  // line is tried again at the next ordering or count.
  Status connectLine() {
    if (shared_ && shared_->usable()) return {};
    shared_.reset();
    if (line_.isEmpty()) return Error(QStringLiteral("no line's record is set up"), Fault::Input);
    Result<std::unique_ptr<record::SharedStore>> connected = record::SharedStore::connect(line_);
    if (!connected) return connected.error();
    shared_ = std::move(connected).value();
    return {};
  }

  // The newest records the filter lets through, then in the column's order
  // (ties newest first, as this computer's record orders them).
  Result<Ordering> orderLine(const record::Filter& filter, const QString& column, bool descending) {
    const auto& columns = record::columns();
    // The column is checked before connecting, so an unknown name fails without waiting for the
    // line.
    const auto known = std::find_if(columns.begin(), columns.end(), [&](const record::Column& c) { return column == QLatin1String(c.name); });
    if (known == columns.end()) return Error(QStringLiteral("no column '%1' in the record").arg(column), Fault::Input);
    if (const Status up = connectLine(); !up) return up.error();
    record::Filter newest = filter;
    // One record more than may be shown tells whether there are others. With a limit of 1000, 1001
    // are asked for: if all come, the last and oldest is dropped and cut is set; if 1000 come,
    // nothing was left out.
    newest.limit = lineLimit_ + 1;
    std::vector<record::Entry> rows;
    if (const Status read = shared_->find(newest, [&](const record::Entry& e) {
          rows.push_back(e);
          return true;
        });
        !read)
      return read.error();
    Ordering o;
    o.cut = rows.size() > static_cast<std::size_t>(lineLimit_);
    if (o.cut) rows.pop_back();
    const record::Column& c = *known;
    // Integer columns compare as numbers, so 9 comes before 10, where text would put 10 first; a
    // value that is no number counts as 0. Other columns compare by their UTF-8 bytes, without
    // regard to the locale.
    const auto less = [&](const record::Entry& a, const record::Entry& b) {
      const QString x = c.get(a), y = c.get(b);
      return c.integer ? x.toLongLong() < y.toLongLong() : x.toUtf8() < y.toUtf8();
    };
    // Descending swaps the arguments rather than reversing the sorted rows, which would turn the
    // ties oldest first.
    std::stable_sort(rows.begin(), rows.end(), [&](const record::Entry& a, const record::Entry& b) {
      return descending ? less(b, a) : less(a, b);
    });
    lineRows_ = std::move(rows);
    o.rows = static_cast<qint64>(lineRows_.size());
    return o;
  }

  QString path_, line_;
  const int lineLimit_;  // records of the line's read at most
  std::unique_ptr<record::LocalStore> store_;
  record::LocalStore::Ordered ordered_;
  std::unique_ptr<record::SharedStore> shared_;
  std::vector<record::Entry> lineRows_;
};

namespace {

// At most this many pages are kept; the ones read longest ago go first.
constexpr int kPagesKept = 64;

}  // namespace

HistoryModel::HistoryModel(QString recordPath, QObject* parent, QString lineRecord, int lineRows)
    : QAbstractTableModel(parent),
      reader_(std::make_unique<HistoryReader>(std::move(recordPath), std::move(lineRecord), std::max(1, lineRows))) {
  thread_.setObjectName(QStringLiteral("history reader"));
  // From here on, calls posted to the reader run on thread_, one after another. Its databases are
  // opened there too, not in this constructor.
  reader_->moveToThread(&thread_);
  thread_.start();
  reorder();
}

HistoryModel::~HistoryModel() {
  thread_.quit();
  // The job under way uses both the model and the reader, so neither may be destroyed before the
  // thread has ended.
  thread_.wait();
  // The reader's thread is done: it goes with the model.
}

void HistoryModel::setFilter(const record::Filter& filter) {
  filter_ = filter;
  filter_.limit = 0;
  reorder();
}

void HistoryModel::setLine(bool line) {
  line_ = line;
  reorder();
}

// The column is clamped because Qt passes -1 for no sorting; that becomes column 0.
void HistoryModel::sort(int column, Qt::SortOrder order) {
  sortColumn_ = std::clamp(column, 0, columnCount() - 1);
  descending_ = order == Qt::DescendingOrder;
  reorder();
}

// Copies what the job needs while still on the window's thread, as the members may change while it
// runs. The old rows stay on show until the first result arrives.
void HistoryModel::reorder() {
  const quint64 token = ++token_;
  const record::Filter filter = filter_;
  const QString column = QString::fromLatin1(report::rowColumns(line_)[static_cast<std::size_t>(sortColumn_)].sortBy);
  const bool descending = descending_;
  const bool line = line_;
  HistoryReader* reader = reader_.get();
  // The reader's thread compares with latest_, while token_ is left to the window's thread. It
  // must be set before the job is posted, or the job could see an older number and give up its own
  // ordering.
  latest_ = token;
  QMetaObject::invokeMethod(reader, [this, reader, token, filter, column, descending, line] {
    // A newer ordering asked for meanwhile: this one is not read at all
    // (the window asks twice as it opens, and a million records take
    // seconds to put in order).
    if (token != latest_.load()) return;
    // The first page of this computer's record at once: a record of a
    // million takes a second or more to put in order, its first rows not.
    if (!line) {
      // A failure here is passed over: the whole ordering below is tried in any case and reports
      // its own.
      if (Result<std::vector<record::Entry>> first = reader->first(filter, column, descending, kPageRows)) {
        QMetaObject::invokeMethod(this, [this, token, rows = std::move(first).value()]() mutable {
          if (token != token_) return;
          beginResetModel();
          // Marks the rows on show as the start of this very ordering, which lets the full result
          // be added below them instead of resetting the view.
          firstToken_ = token;
          rows_ = static_cast<qint64>(rows.size());
          cut_ = false;
          shownLine_ = false;
          problem_.clear();
          pages_.clear();
          asked_.clear();
          recent_.clear();
          // Page 0 goes into recent_ too: a page missing there would never be dropped from the
          // cache.
          pages_.insert(0, std::move(rows));
          recent_.push_back(0);
          endResetModel();
        }, Qt::QueuedConnection);
      }
    }
    if (token != latest_.load()) return;
    // Given up for a newer ordering as soon as one is asked for.
    const Result<HistoryReader::Ordering> done =
        reader->order(filter, column, descending, line, [this, token] { return token != latest_.load(); });
    if (token != latest_.load()) return;
    // After a failure this is an ordering of no rows, so the table is emptied and problem_ says
    // why.
    const HistoryReader::Ordering ordering = done ? *done : HistoryReader::Ordering{};
    QMetaObject::invokeMethod(this, [this, token, line, ordering, problem = done ? QString() : done.message()] {
      if (token != token_) return;  // a newer ordering is on its way
      if (firstToken_ == token && problem.isEmpty() && !line && ordering.rows >= rows_) {
        // The rest after the first page already shown: added below it, the
        // view stays where it is.
        if (ordering.rows > rows_) {
          // Qt wants the first and the last new row, both included: with 100 on show and 250
          // ordered, 100 to 249. The last is capped because Qt counts rows in an int.
          beginInsertRows({}, static_cast<int>(rows_), static_cast<int>(std::min<qint64>(ordering.rows, std::numeric_limits<int>::max()) - 1));
          rows_ = ordering.rows;
          endInsertRows();
        }
        orderedToken_ = token;
        emit ordered();
        return;
      }
      beginResetModel();
      orderedToken_ = token;
      rows_ = ordering.rows;
      cut_ = ordering.cut;
      shownLine_ = line;
      problem_ = problem;
      pages_.clear();
      asked_.clear();
      recent_.clear();
      endResetModel();
      // Sent after a failure as well, so a listener learns that the wait is over either way.
      emit ordered();
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

// Called from data(), hence const. The view may ask for many cells of a page before it arrives;
// asked_ makes that one read.
void HistoryModel::ask(qint64 page) const {
  if (asked_.contains(page)) return;
  asked_.insert(page);
  const quint64 token = token_;
  HistoryReader* reader = reader_.get();
  auto* self = const_cast<HistoryModel*>(this);
  QMetaObject::invokeMethod(reader, [self, reader, token, page] {
    Result<std::vector<record::Entry>> read = reader->page(page * kPageRows, kPageRows);
    QMetaObject::invokeMethod(self, [self, token, page, read = std::move(read)]() mutable {
      if (token != self->token_) return;
      // Cleared before the result is looked at, so a page that could not be read is asked for
      // again at the next paint.
      self->asked_.remove(page);
      if (!read) {
        self->problem_ = read.message();
        return;
      }
      self->pages_.insert(page, std::move(read).value());
      self->recent_.push_back(page);
      // A page dropped here is not lost: data() asks for it again when it is next painted.
      while (static_cast<int>(self->recent_.size()) > kPagesKept) {
        self->pages_.remove(self->recent_.front());
        self->recent_.erase(self->recent_.begin());
      }
      // The last page may be short: at 100 rows a page and 250 rows in all, page 2 reports rows
      // 200 to 249.
      const int first = static_cast<int>(page * kPageRows);
      const int last = static_cast<int>(std::min<qint64>(self->rows_, (page + 1) * kPageRows)) - 1;
      if (last >= first) emit self->dataChanged(self->index(first, 0), self->index(last, self->columnCount() - 1));
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

// Calls done on the window's thread, with a message if the count failed. It is not called at all
// when a newer ordering was asked for meanwhile, so a caller must not wait for it. Counting takes
// no new token and leaves the rows alone.
void HistoryModel::countFigures(std::function<void(std::shared_ptr<const report::Figures>, QString)> done) {
  const quint64 token = token_;
  const record::Filter filter = filter_;
  const bool line = line_;
  HistoryReader* reader = reader_.get();
  QMetaObject::invokeMethod(reader, [this, reader, token, filter, line, done = std::move(done)] {
    auto figures = std::make_shared<report::Figures>();
    const Status read = reader->figures(filter, line, *figures);
    QMetaObject::invokeMethod(this, [this, token, figures, done, problem = read ? QString() : read.message()] {
      if (token == token_) done(figures, problem);
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

// Looks only at pages already held and asks for none, so a row still shown as "..." gives nullopt,
// as does row -1.
std::optional<record::Entry> HistoryModel::entryAt(int row) const {
  const auto it = pages_.constFind(row / kPageRows);
  if (it == pages_.constEnd() || static_cast<std::size_t>(row % kPageRows) >= it->size()) return std::nullopt;
  return (*it)[static_cast<std::size_t>(row % kPageRows)];
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(std::min<qint64>(rows_, std::numeric_limits<int>::max()));
}

// Both sources are counted by this computer's columns, and sort() clamps to that count. The line's
// list must be at least as long, since reorder() indexes it unchecked.
int HistoryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(report::rowColumns(false).size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  const qint64 page = index.row() / kPageRows;
  const auto it = pages_.constFind(page);
  // The placeholder stands until ask() reports the page's rows as changed, which makes the view
  // fetch these cells again.
  if (it == pages_.constEnd()) {
    ask(page);
    return role == Qt::DisplayRole ? QVariant(QStringLiteral("...")) : QVariant();
  }
  const std::size_t at = static_cast<std::size_t>(index.row() % kPageRows);
  if (at >= it->size()) return {};
  const record::Entry& e = (*it)[at];
  if (role == Qt::ToolTipRole) return e.error.isEmpty() ? QVariant() : QVariant(e.error);
  return report::rowOf(e, shownLine_).value(index.column());
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Goes by shownLine_, not line_: after a switch of source the old rows keep their own headings
  // until the new ones replace them.
  const auto& columns = report::rowColumns(shownLine_);
  if (section < 0 || static_cast<std::size_t>(section) >= columns.size()) return {};
  // "TIME (UTC)" as "Time (UTC)": the window's headings are not shouted.
  const QString heading = QString::fromLatin1(columns[static_cast<std::size_t>(section)].heading).toLower();
  return heading.left(1).toUpper() + heading.mid(1).replace(QStringLiteral("(utc)"), QStringLiteral("(UTC)"));
}

}  // namespace orva::app
