#include "cli/io.h"

#include "base/console.h"
#include "cli/outcomes.h"
#include "cli/terminal.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orva::cli {

Status StdIo::out(const QString& text) { return writeText(stdout, text); }

void StdIo::err(const QString& text) {
  if (!writeText(stderr, text)) errLost_.store(true);
}

bool StdIo::errIsTerminal() const { return stderrIsTerminal(); }

int StdIo::errColumns() const { return stderrColumns(); }

int StdIo::errRows() const { return stderrRows(); }

QString StdIo::serviceKey() {
  // A key in the environment is used as it is, also on a terminal: an
  // attended script does not stall at a prompt.
  if (qEnvironmentVariableIsSet("ORVA_SERVICE_KEY")) return qEnvironmentVariable("ORVA_SERVICE_KEY");
  return promptServiceKey().value_or(QString());
}

Status print(Io& io, const QString& text) {
  io.markPrinted();
  if (const Status written = io.out(text); !written)
    return written.error().within(QStringLiteral("cannot write to standard output: "));
  return {};
}

int failure(Io& io, const Error& error) {
  io.noteFailure(error);
  return statusOf(error.fault());
}

int finish(Io& io, bool json, int status) {
  // The failure is the run's last line, after what the simulated horn and
  // the record had to say as they closed.
  if (io.failed()) errorLine(io, io.failed()->message());
  if (!json || status == kOk || io.printed()) return status;
  const Error said = io.failed().value_or(Error(QStringLiteral("the command failed"), Fault::Device));
  const QJsonObject error{{"fault", faultWord(said.fault())}, {"message", jsonText(said.message())}, {"exit", status}};
  // Nowhere left to say it when standard output is gone: its line was said.
  (void)print(io, QString::fromUtf8(QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact)) +
                      QLatin1Char('\n'));
  return status;
}

void errorLine(Io& io, const QString& message) {
  // One style for every line, whichever room wrote the words (some are the
  // window's sentences too): after "orva-usb: " a small letter, unless the
  // line starts with a name ("USB", "SIM0001") or one of the horn's own
  // captions ("Device Address range ...", "File Size > 2MB"), and no full
  // stop at the end.
  QString line = message;
  const QStringList words = line.split(QLatin1Char(' '));
  const QString& first = words.first();
  const bool plainWord = first.size() > 1 && first[0].isUpper() && first.mid(1) == first.mid(1).toLower() &&
                         (words.size() < 2 || words[1].isEmpty() || !words[1][0].isUpper());
  if (plainWord) line[0] = line[0].toLower();
  if (line.endsWith(QLatin1Char('.')) && !line.endsWith(QStringLiteral(".."))) line.chop(1);
  io.err(QStringLiteral("orva-usb: ") + terminalText(line) + QLatin1Char('\n'));
}

}  // namespace orva::cli
