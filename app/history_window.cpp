/*
 * Builds the window over a HistoryModel: filter fields on top, a table and a page of charts as
 * tabs, a status line and the report button below. A changed field goes through applyFilter, which
 * hands the model a new filter; the model reads on its own thread and answers with ordered, on
 * which showCount writes the status line. Charts and report both start from the model's
 * countFigures, the charts only while their tab is open. The slots use the widgets without a
 * check, so the widgets are made before the connections.
 */
#include "app/history_window.h"

#include "app/dialogs.h"
#include "base/files.h"
#include "record/local_store.h"
#include "report/html.h"
#include "report/rows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>

namespace orva::app {

ChartView::ChartView(QWidget* parent) : QWidget(parent) { setMinimumSize(360, 220); }

// The title is read from chart_, as the parameter has been moved from by then. It becomes the
// accessible name because a painted chart has no text of its own for a screen reader.
void ChartView::setChart(chart::Chart chart) {
  chart_ = std::move(chart);
  setAccessibleName(chart_.title);
  update();
}

void ChartView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The chart in the window's own colours, light or dark.
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  // Lightness runs from 0 to 255: a window colour of 240 gives the light palette, one of 45 the
  // dark. What is not overridden below stays as the chosen palette has it.
  chart::Palette colours = dark ? chart::Palette::dark() : chart::Palette::light();
  colours.background = palette().color(QPalette::Base);
  colours.text = colours.line = palette().color(QPalette::Text);
  chart::paint(p, chart_, QRectF(rect()), font(), colours);
}

namespace {

QLineEdit* field(const QString& placeholder, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setPlaceholderText(placeholder);
  e->setClearButtonEnabled(true);
  return e;
}

// The first item carries an empty string as its data, the others their own text. applyFilter reads
// the data, not the label, so "any result" reaches the filter as an empty string.
QComboBox* choice(const QString& all, const QStringList& values, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->addItem(all, QString());
  for (const QString& v : values) c->addItem(v, v);
  return c;
}

}  // namespace

// recordPath_ is declared before model_, so it takes its copy before the path is moved into the
// model; with the two members swapped it would copy a path already moved away. lineProblem_ is
// kept only without a lineRecord, so a text in it means the switch has to be refused.
HistoryWindow::HistoryWindow(QString recordPath, Dialogs& dialogs, QWidget* parent, QString lineRecord, QString lineProblem)
    : QWidget(parent, Qt::Window),
      dialogs_(dialogs),
      recordPath_(recordPath),
      model_(new HistoryModel(std::move(recordPath), this, lineRecord)),
      lineProblem_(lineRecord.isEmpty() ? std::move(lineProblem) : QString()) {
  setWindowTitle(QStringLiteral("History"));
  resize(960, 600);

  serial = field(QStringLiteral("serial"), this);
  station = field(QStringLiteral("station"), this);
  result = choice(QStringLiteral("any result"), record::knownResults(), this);
  operation = choice(QStringLiteral("any operation"), record::knownOperations(), this);
  since = field(QStringLiteral("since (2026-12-01)"), this);
  until = field(QStringLiteral("until"), this);
  simulated = new QCheckBox(QStringLiteral("&Simulated horns"), this);
  line = new QCheckBox(QStringLiteral("&Line's record"), this);
  line->setToolTip(QStringLiteral("The records of every station of the line, from the line's shared record"));
  line->setVisible(!lineRecord.isEmpty() || !lineProblem_.isEmpty());
  thisHorn = new QPushButton(QStringLiteral("&This horn"), this);
  thisHorn->setToolTip(QStringLiteral("The history of the horn plugged in"));
  thisHorn->setEnabled(false);
  auto* filters = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{serial, thisHorn, station, result, operation, since, until, simulated, line})
    filters->addWidget(w);

  table_ = new QTableView(this);
  table_->setModel(model_);
  table_->setSortingEnabled(true);
  table_->sortByColumn(0, Qt::DescendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->verticalHeader()->setVisible(false);
  // A million rows: every row of one height, no measuring of each.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  table_->horizontalHeader()->setStretchLastSection(true);
  const int widths[] = {140, 90, 80, 90, 75, 110, 150, 110, 80};
  for (int i = 0; i < 9; ++i) table_->setColumnWidth(i, widths[i]);

  auto* chartsPage = new QWidget;
  auto* grid = new QGridLayout(chartsPage);
  for (int i = 0; i < 5; ++i) {
    auto* view = new ChartView(chartsPage);
    charts.push_back(view);
    grid->addWidget(view, i / 2, i % 2);
  }
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(chartsPage);
  scroll->setWidgetResizable(true);

  tabs = new QTabWidget(this);
  tabs->addTab(table_, QStringLiteral("&Records"));
  tabs->addTab(scroll, QStringLiteral("C&harts"));

  status = new QLabel(this);
  saveReport = new QPushButton(QStringLiteral("Save &report..."), this);
  saveReport->setToolTip(QStringLiteral("The records the filters let through as one HTML page with charts"));
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status, 1);
  bottom->addWidget(saveReport);
  bottom->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(tabs, 1);
  layout->addLayout(bottom);

  // editingFinished comes on Enter and when a field loses the focus, not on each key, so the
  // record is not read anew for a half-typed serial number.
  for (QLineEdit* e : {serial, station, since, until}) connect(e, &QLineEdit::editingFinished, this, &HistoryWindow::applyFilter);
  for (QComboBox* c : {result, operation}) connect(c, &QComboBox::currentIndexChanged, this, &HistoryWindow::applyFilter);
  connect(simulated, &QCheckBox::toggled, this, &HistoryWindow::applyFilter);
  connect(line, &QCheckBox::toggled, this, [this](bool on) {
    if (on && !lineProblem_.isEmpty()) {
      // Meant but not usable: why, and this computer's record stays.
      const QSignalBlocker quiet(line);
      // With its signals on, unchecking would run this handler again with on = false, which would
      // read this computer's record anew and write "Reading..." where the reason belongs.
      line->setChecked(false);
      status->setText(lineProblem_);
      return;
    }
    status->setText(on ? QStringLiteral("Reading the line's record...") : QStringLiteral("Reading..."));
    model_->setLine(on);
    refreshCharts();
  });
  connect(thisHorn, &QPushButton::clicked, this, [this] {
    // setText does not emit editingFinished, so the filter is applied by hand.
    serial->setText(hornSerial_);
    applyFilter();
  });
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { showRecord(index.row()); });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);
  connect(saveReport, &QPushButton::clicked, this, [this] {
    const QString path = dialogs_.saveFile(this, QStringLiteral("Save report"), QStringLiteral("report.html"),
                                           QStringLiteral("Web page (*.html);;All files (*)"));
    if (path.isEmpty()) return;
    saveReport->setEnabled(false);
    writeReport(path, [this, path](const Status& written) {
      saveReport->setEnabled(true);
      if (written) status->setText(QStringLiteral("Report saved to '%1'.").arg(path));
      else dialogs_.errorBox(this, written.message());
    });
  });
  connect(model_, &HistoryModel::ordered, this, &HistoryWindow::showCount);
  connect(tabs, &QTabWidget::currentChanged, this, [this] { refreshCharts(); });
}

void HistoryWindow::showCount() {
  if (!model_->problem().isEmpty()) return status->setText(model_->problem());
  const int rows = model_->rowCount();
  QString text = QStringLiteral("%1 record%2").arg(rows).arg(rows == 1 ? QString() : QStringLiteral("s"));
  // Asked before line, since a cut record is the line's too and needs the longer sentence. One row
  // gives "1 record", none "0 records", and a line's record beyond the model's default limit "The
  // newest 20000 records...".
  if (model_->cut()) text = QStringLiteral("The newest %1 records of the line's record (narrow the filters for older ones)").arg(rows);
  else if (model_->line()) text += QStringLiteral(" in the line's record");
  status->setText(text);
}

void HistoryWindow::setHornSerial(const QString& serialNumber) {
  hornSerial_ = serialNumber;
  thisHorn->setEnabled(!serialNumber.isEmpty());
}

void HistoryWindow::applyFilter() {
  record::Filter f;
  f.serial = serial->text().trimmed();
  f.station = station->text().trimmed();
  f.result = result->currentData().toString();
  f.operation = operation->currentData().toString();
  f.simulated = simulated->isChecked();
  // into points into f, the new filter, which reaches the model only after both fields have
  // passed. An empty field is skipped and leaves its bound as Filter starts it. Only until passes
  // endOfDay as true, so that a bare day can count to its end.
  for (auto [edit, into, endOfDay] : {std::tuple{since, &f.since, false}, std::tuple{until, &f.until, true}}) {
    const QString given = edit->text().trimmed();
    if (given.isEmpty()) continue;
    *into = record::timeOf(given, endOfDay);
    if (into->isEmpty()) {
      status->setText(QStringLiteral("'%1' is no date (2026-12-01) or UTC time (2026-12-01T10:00:00Z)").arg(given));
      return;
    }
  }
  const record::Filter& now = model_->filter();
  // Names each field the window sets. One added to the window has to be added here too, or a
  // change to it alone would pass for no change and not be read.
  if (f.serial == now.serial && f.station == now.station && f.result == now.result && f.operation == now.operation &&
      f.since == now.since && f.until == now.until && f.simulated == now.simulated)
    return;
  model_->setFilter(f);
  refreshCharts();
}

void HistoryWindow::refreshCharts() {
  if (tabs->currentIndex() != 1) return;
  // Each count has its number, and only the answer to the latest is shown. If count 4 is under way
  // when the tab is left and opened again, figuresAsked_ is 5 by the time the answer to 4 arrives,
  // and that answer is dropped.
  const quint64 asked = ++figuresAsked_;
  status->setText(QStringLiteral("Counting..."));
  model_->countFigures([this, asked](std::shared_ptr<const report::Figures> f, const QString& problem) {
    if (asked != figuresAsked_) return;
    if (!problem.isEmpty()) {
      status->setText(problem);
      return;
    }
    // In the order of charts, which the constructor fills with five views: the two are paired by
    // position, so a chart added to one needs its partner in the other.
    const chart::Chart all[] = {f->perDay(), f->failuresByReason(), f->firmware(), f->operationsPerStation(),
                                f->medianSecondsPerStation()};
    for (std::size_t i = 0; i < charts.size(); ++i) charts[i]->setChart(all[i]);
    status->setText(QStringLiteral("%1 record%2, %3 of them no success")
                        .arg(f->count())
                        .arg(f->count() == 1 ? QString() : QStringLiteral("s"))
                        .arg(f->failures()));
  });
}

void HistoryWindow::showRecord(int row) {
  // Empty while the row's page has not been read, so a double-click on a row of "..." opens
  // nothing.
  const std::optional<record::Entry> e = model_->entryAt(row);
  if (e) dialogs_.recordBox(this, report::wholeText(*e));
}

// The path is checked before anything is counted, and a refusal calls done at once, so a caller
// has to be ready for done to run inside this call.
void HistoryWindow::writeReport(const QString& path, std::function<void(Status)> done) {
  // A file of its own: never the record nor one of its files.
  if (const Status apart = record::LocalStore::notTheRecord(recordPath_, path, QStringLiteral("the report")); !apart)
    return done(apart);
  // A copy, so that the report names the filter its figures were counted with, even if the fields
  // change while the page is written.
  const record::Filter filter = model_->filter();
  model_->countFigures([path, filter, done = std::move(done), self = QPointer<HistoryWindow>(this)](
                           std::shared_ptr<const report::Figures> f, const QString& problem) {
    if (!problem.isEmpty()) return done(Error(problem, Fault::Input));
    // Drawn and written off the window's thread.
    QThreadPool::globalInstance()->start([path, filter, f, done, self] {
      const Status written = writeFileWhole(path, report::htmlOf(*f, filter, record::now()), Readers::Anyone);
      // done works on widgets, which belong to the window's thread, so the result is queued there
      // instead of calling done on the pool's thread.
      QMetaObject::invokeMethod(self.data(), [done, written] { done(written); }, Qt::QueuedConnection);
    });
  });
}

}  // namespace orva::app
