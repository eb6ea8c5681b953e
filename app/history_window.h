// The History window (Ctrl+H): the production record as a sortable table
// with the command line's filters, the plugged-in horn's own history a
// click away, a record shown whole (and copied) on double-click, the
// record's charts, and the report a supervisor opens saved as one HTML
// page. Everything is read on a thread of its own.
#pragma once

#include "app/history_model.h"
#include "chart/chart.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTabWidget;

namespace orva::app {

class Dialogs;

// One chart, painted by the chart code in the widget's palette.
class ChartView : public QWidget {
 public:
  explicit ChartView(QWidget* parent = nullptr);
  void setChart(chart::Chart chart);
  const chart::Chart& chart() const { return chart_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  chart::Chart chart_;
};

class HistoryWindow : public QWidget {
 public:
  // recordPath: the local record. lineRecord: the line's record (its
  // connection string) when one is set up, or lineProblem why the one that
  // is meant cannot be used; with either the window has a switch to it.
  HistoryWindow(QString recordPath, Dialogs& dialogs, QWidget* parent = nullptr, QString lineRecord = {},
                QString lineProblem = {});
  // The horn plugged in now, for "This horn".
  void setHornSerial(const QString& serial);

  HistoryModel* model() const { return model_; }
  QTableView* table() const { return table_; }
  QLineEdit *serial = nullptr, *station = nullptr, *since = nullptr, *until = nullptr;
  QComboBox *result = nullptr, *operation = nullptr;
  QCheckBox* simulated = nullptr;
  QCheckBox* line = nullptr;  // the line's record instead of this computer's; hidden without one
  QPushButton *thisHorn = nullptr, *saveReport = nullptr;
  QLabel* status = nullptr;
  QTabWidget* tabs = nullptr;
  std::vector<ChartView*> charts;  // per day, failures, firmware, per station, median duration

  // Reads the filter fields; a time that is no date or time is said in the
  // status line and changes nothing.
  void applyFilter();
  // The record of a row, whole, in a box with a Copy button.
  void showRecord(int row);
  // Writes the report of the filter's records to path (on the reader's
  // thread); done gets why it failed, or nothing.
  void writeReport(const QString& path, std::function<void(Status)> done);

 private:
  void refreshCharts();
  void showCount();

  Dialogs& dialogs_;
  QString recordPath_;
  HistoryModel* model_;
  QTableView* table_;
  QString hornSerial_;
  QString lineProblem_;
  quint64 figuresAsked_ = 0;
};

}  // namespace orva::app
