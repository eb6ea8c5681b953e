/*
 * Turns what the window already holds into one archive on disk. The path is asked for and checked
 * first; then the facts are gathered into one structure, made into a list of files and written.
 * Each failure shows its box and returns at once, so the log line and the closing message come
 * only after writeArchive reports success.
 */
#include "app/support_bundle.h"

#include "base/archive.h"
#include "base/result.h"
#include "link/trace.h"
#include "ops/support.h"
#include "record/local_store.h"
#include "record/recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>

#include <vector>

namespace orva::app {

// The controller, session and log are used unchecked, so the caller must set them; the recorder
// and the trace may be null.
void saveBundle(QWidget* window, Dialogs& dialogs, const BundleSources& from) {
  const QString path = dialogs.saveFile(window, QStringLiteral("Save Support Bundle"),
                                        QDir(QDir::homePath()).filePath(QStringLiteral("orva-usb-support.tar.gz")),
                                        QStringLiteral("Support bundle (*.tar.gz);;All files (*)"));
  // No path: end quietly, with neither a box nor a log line.
  if (path.isEmpty()) return;
  if (from.recorder)
    if (const Status apart =
            record::LocalStore::notTheRecord(from.recorder->settings().localPath, path, QStringLiteral("the bundle"));
        !apart) {
      dialogs.errorBox(window, apart.message());
      return;
    }
  // The trace goes on being written: the bundle never replaces it.
  if (from.trace && from.trace->isFile(path)) {
    dialogs.errorBox(window, QStringLiteral("'%1' is this window's trace file; give the bundle another file")
                                 .arg(QDir::toNativeSeparators(path)));
    return;
  }
  const Session& session = *from.session;
  const std::optional<ops::HornState>& shown = from.shown;
  ops::SupportFacts f;
  f.program = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
  f.hidLibrary = from.controller->libraryText();
  // What the window knows, without asking the horn again: the devices of
  // the last scan and the horn's last answer.
  f.devices = ops::devicesJson(session);
  const QString selector = ops::selectorOf(session, session.selected()).value_or(QStringLiteral("1"));
  // With no answer held and no horn found, neither branch runs and the list of horns stays empty.
  if (!shown && session.found()) {
    // A horn the window works on but has no answer from: why goes in.
    f.horns.push_back({selector, Error(from.statusDetail.isEmpty() ? QStringLiteral("the horn has not answered the window")
                                                                   : from.statusDetail,
                                       Fault::Device)});
  } else if (shown) {
    QJsonObject horn = ops::hornJson(*shown);
    // Marks the state as one held from earlier, so that a reader does not take it for an answer
    // given while saving.
    horn.insert("as_of", QStringLiteral("the window's last answer from the horn"));
    f.horns.push_back({selector, horn});
  }
  ops::addRecordFacts(f, from.recorder);
  // TForm1 has whichever trace it uses keep its reports in memory, so they can go in even when the
  // trace is also written to a file.
  f.trace = from.trace ? from.trace->kept() : QByteArray();
  const std::vector<ArchiveFile> files = ops::supportFiles(f);
  if (const Status written = writeArchive(path, files); !written) {
    dialogs.errorBox(window, written.message());
    return;
  }
  from.log(QStringLiteral("Support bundle => ") + QDir::toNativeSeparators(path));
  dialogs.infoBox(window, QStringLiteral("The support bundle was saved to %1 (%2 files; %3).")
                              .arg(QDir::toNativeSeparators(path))
                              .arg(files.size())
                              .arg(ops::answeredText(f)));
}

}  // namespace orva::app
