// The main window on a simulated bus, with dialogs that record instead of
// waiting for a user.
#pragma once

#include "sim/controller.h"
#include "sim/options.h"
#include "app/tform1.h"
#include "app/tform2.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orva::testing {

struct RecordingDialogs : app::Dialogs {
  void errorBox(QWidget*, const QString& text) override { errors << text; }
  void exceptionBox(QWidget*, const QString& text) override { exceptions << text; }
  void resultBox(QWidget*, const QString& text, bool asWanted) override {
    results << text;
    resultsAsWanted << asWanted;
  }
  void infoBox(QWidget*, const QString& text) override { infos << text; }
  // The full text goes where its box would show it: errors, warnings or
  // infos; its caption to detailTitles.
  bool detailBox(QWidget*, const QString& title, const QString& text, app::Severity severity) override {
    (severity == app::Severity::Error ? errors : severity == app::Severity::Warning ? warnings : infos) << text;
    detailTitles << title;
    return saveBundle;
  }
  QString saveFile(QWidget*, const QString& title, const QString&, const QString&) override {
    fileTitles << title;
    return nextSave;
  }
  bool question(QWidget*, const QString& title, const QString& text) override {
    questions << text;
    questionTitles << title;
    if (onQuestion) onQuestion();
    return answer;
  }
  QString openFile(QWidget*, const QString& title, const QString& filters) override {
    fileTitles << title;
    fileFilters << filters;
    if (!files.isEmpty()) return files.takeFirst();
    return nextFile;
  }
  void recordBox(QWidget*, const QString& text) override { records << text; }
  void showModal(QDialog* dialog) override {
    ++modalShown;
    if (onModal) onModal(dialog);
  }
  QStringList errors;
  QStringList exceptions;
  QStringList infos;
  QStringList warnings;      // the full-text box's, with a warning icon
  QStringList records;       // records shown whole
  QStringList detailTitles;  // the full-text box's captions
  QStringList results;
  QList<bool> resultsAsWanted;
  QStringList questions;
  QStringList questionTitles;
  bool answer = true;
  std::function<void()> onQuestion;
  QString nextFile;
  QStringList files;  // given first, one per file dialog, before nextFile
  bool saveBundle = false;  // the full-text box's "Save support bundle..." is pressed
  QString nextSave;         // the file a save dialog gives
  QStringList fileTitles, fileFilters;
  int modalShown = 0;
  std::function<void(QDialog*)> onModal;
};

struct Window {
  // Without a key dialog given, the window makes its own when first asked.
  explicit Window(const QString& simOptions = {}, bool simulated = true, bool giveKeyDialog = true,
                  Trace* trace = nullptr) {
    const auto options = sim::parseOptions(simOptions);
    EXPECT_TRUE(options) << options.message().toStdString();
    auto controller = std::make_unique<sim::Controller>(options ? *options : sim::Options{});
    bus = controller.get();
    app::TForm1::Setup setup;
    setup.simulated = simulated;
    setup.dialogs = &dialogs;
    setup.memoryFile = memory.filePath("window.ini");
    setup.trace = trace;
    form = std::make_unique<app::TForm1>(std::move(controller), setup);
    if (giveKeyDialog) {
      key = new app::TForm2(form.get());
      form->setKeyDialog(key);
    }
  }

  // Shows the window and lets the start-up scan run.
  void start() {
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QCoreApplication::processEvents();
  }

  // Lets the window's events run until the operation on the horn under way
  // (a job off the window's thread) has ended.
  void settle(int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (form->busy() && clock.elapsed() < ms) QTest::qWait(2);
    EXPECT_FALSE(form->busy()) << "the operation ended";
  }

  // Lets the window's events run until its flash has ended.
  void waitForFlash(int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (form->flashing() && clock.elapsed() < ms) QTest::qWait(5);
    EXPECT_FALSE(form->flashing()) << "the flash ended";
  }

  sim::Horn& horn(std::size_t i = 0) { return *bus->horns().at(i); }
  Session& session() { return form->session(); }

  QTemporaryDir memory;  // what the window remembers, this test's own
  RecordingDialogs dialogs;
  sim::Controller* bus = nullptr;
  std::unique_ptr<app::TForm1> form;
  app::TForm2* key = nullptr;
};

}  // namespace orva::testing
