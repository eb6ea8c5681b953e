// The commands that move many reports: update, send and recover.
#include "cli/tool.h"

#include "base/console.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "transfer/image.h"
#include "transfer/service_key.h"
#include "transfer/verified_update.h"

#include <QFileInfo>

namespace orva::cli {

namespace {

// A file that was read but is refused says which file it is.
Result<Image> loaded(Result<Image> load, const QString& path, const QString& what) {
  if (!load && load.error().fault() == Fault::TooLarge)
    return Error(QStringLiteral("%1: the %2 '%3' is larger than 2 MiB").arg(kFileTooLarge, what, path), Fault::TooLarge);
  return load;
}

}  // namespace

int Tool::update(const QStringList& words) {
  const QString& firmware = words[1];
  UpdateSettings settings;
  settings.wait = !parser_.isSet(QStringLiteral("no-wait"));
  settings.timeoutSeconds = secondsOf(parser_, kDefaultReturnTimeoutSeconds);
  recordedAs_ = ops::Operation::Update;
  if (all_) {
    session_.scan();
    if (!session_.scanned()) return failure(io_, session_.scanned().error());
    if (!session_.found()) return failure(io_, Error(ops::noHornText(), Fault::NoTarget));
  } else {
    if (const Status found = scan(); !found) return failure(io_, found.error());
  }
  const QString key = io_.serviceKey();
  if (key.isEmpty())
    return failure(io_, Error(QStringLiteral("no service key: set ORVA_SERVICE_KEY, or type it at the prompt on a terminal")));
  if (!serviceKeyMatches(key)) return failure(io_, Error(QStringLiteral("wrong service key")));

  const Result<QString> loaderFound = loaderOf(parser_);
  if (!loaderFound) return failure(io_, loaderFound.error());
  const QString& loaderFile = loaderFound.value();
  if (const Status apart = notTheLoader(firmware, loaderFile); !apart) return failure(io_, apart.error());
  QString cut;
  const Result<Image> loaderImage = loaded(loadLoader(session_, loaderFile, &cut), loaderFile, QStringLiteral("loader"));
  if (!loaderImage) return failure(io_, loaderImage.error());
  const Image& loader = loaderImage.value();
  if (!cut.isEmpty()) errorLine(io_, QStringLiteral("warning: ") + cut);
  const Result<Image> firmwareImage = loaded(loadFirmware(session_, loader, firmware), firmware, QStringLiteral("firmware file"));
  if (!firmwareImage) return failure(io_, firmwareImage.error());
  const Image& image = firmwareImage.value();
  const SignalCancel interrupts(cancel_);
  const int bytes = static_cast<int>(image.size());
  const FileFacts file = ops::factsOf(firmware);
  // What a person counts: the file's bytes (the image adds the loader).
  const qint64 fileBytes = file.size > 0 ? file.size : bytes;
  const FileFacts loaderFacts = ops::factsOf(loaderFile);
  Noted noted;
  noted.file = &file;
  noted.loader = &loaderFacts;

  Roster roster(controller_);
  if (!all_) {
    const HornIdentity who = identify(session_.devices(), session_.selected());
    const HidDeviceInfo horn = ops::hornOf(session_);
    HornOutcome outcome;
    noted.uuid = begin(ops::Operation::Update, horn, noted);
    {
      // The bar names the horn, its version and the file, and counts the
      // file's own bytes.
      ProgressBar bar(io_, fileBytes, horn.serialNumber.isEmpty() ? horn.path : horn.serialNumber, file.name);
      outcome = shownUpdate(ops::update(session_, roster, who, image, settings, kWays, &bar, &cancel_));
    }
    note(outcome, ops::Operation::Update, horn, noted);
    return reportOne(outcome);
  }

  Result<std::vector<Horn>> found = scanAll();
  if (!found) return failure(io_, found.error());
  std::vector<Horn>& horns = found.value();
  QStringList labels, names;
  for (const Horn& h : horns) {
    labels << QStringLiteral("horn %1 (%2)").arg(h.selector, terminalText(h.path));
    names << h.selector;
  }
  {
    ProgressBoard board(io_, labels, fileBytes, -1, names);
    // Every horn's job reads the same image.
    // Each horn's row says what became of it as soon as its job ends.
    runAll(horns, ops::Operation::Update, [&](Horn& h, int i) {
      HornOutcome outcome =
          shownUpdate(ops::update(*h.session, roster, h.identity, image, settings, kWays, board.line(i), &cancel_));
      board.settle(i, outcome.row.size() == 2 && outcome.row[1] != QLatin1String("--")
                          ? QStringLiteral("%1, %2 -> %3").arg(outcome.op.result, outcome.row[0], outcome.row[1])
                          : outcome.op.result);
      return outcome;
    }, noted, true);
  }
  return reportAll(horns, {QStringLiteral("BEFORE"), QStringLiteral("AFTER")});
}

int Tool::send(const QStringList& words) {
  const QString& file = words[1];
  recordedAs_ = ops::Operation::Send;
  if (const Status found = scan(); !found) return failure(io_, found.error());
  const Result<Image> read = loaded(loadSendFile(session_, file), file, QStringLiteral("file"));
  if (!read) return failure(io_, read.error());
  const Image& image = read.value();
  const HidDeviceInfo horn = ops::hornOf(session_);
  // The bytes sent are the file's, read whole: the record takes their facts.
  // The pending record names the file and its size at once; its SHA-256 is
  // worked out while the reports go out, and the pending record is kept
  // again with it as soon as it is known.
  FileFacts facts;
  facts.name = QFileInfo(file).fileName();
  facts.size = static_cast<qint64>(image.size());
  Noted noted;
  noted.file = &facts;
  record::Entry pending;
  noted.uuid = begin(ops::Operation::Send, horn, noted, &pending);
  std::optional<ops::FactsInBackground> hashed;
  if (recorder_)
    hashed.emplace(facts.name, image, [this, &pending](const FileFacts& whole) {
      pending.fileSha256 = whole.sha256;
      amendPending(std::move(pending));
    });
  HornOutcome outcome;
  {
    ProgressBar bar(io_, static_cast<qint64>(image.size()));
    const SignalCancel interrupts(cancel_);
    ops::Outcome sent = ops::send(session_, image, kWays, &bar, &cancel_);
    if (sent.ok()) bar.finish();
    const QString line = sent.sentence + QLatin1Char('\n');
    outcome = shownPlain(std::move(sent), line);
  }
  if (hashed) facts = hashed->whole();
  note(outcome, ops::Operation::Send, horn, noted);
  return reportOne(outcome);
}

int Tool::recover(const QStringList&) {
  recordedAs_ = ops::Operation::Recover;
  if (const Status found = scan(); !found) return failure(io_, found.error());
  const SignalCancel interrupts(cancel_);
  const HidDeviceInfo horn = ops::hornOf(session_);
  Noted noted;
  noted.uuid = begin(ops::Operation::Recover, horn);
  HornOutcome outcome = shownRecover(ops::recover(session_, kWays, &cancel_));
  note(outcome, ops::Operation::Recover, horn, noted);
  return reportOne(outcome);
}

}  // namespace orva::cli
