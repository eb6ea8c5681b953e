#include "cli/io.h"

#include "base/console.h"
#include "cli/terminal.h"

namespace orva::cli {

Status StdIo::out(const QString& text) { return writeText(stdout, text); }

void StdIo::err(const QString& text) {
  if (!writeText(stderr, text)) errLost_.store(true);
}

bool StdIo::errIsTerminal() const { return stderrIsTerminal(); }

QString StdIo::serviceKey() {
  // A key in the environment is used as it is, also on a terminal: an
  // attended script does not stall at a prompt.
  if (qEnvironmentVariableIsSet("ORVA_SERVICE_KEY")) return qEnvironmentVariable("ORVA_SERVICE_KEY");
  return promptServiceKey().value_or(QString());
}

void print(Io& io, const QString& text) {
  if (const Status written = io.out(text); !written)
    throw written.error().within(QStringLiteral("cannot write to standard output: "));
}

void errorLine(Io& io, const QString& message) {
  io.err(QStringLiteral("orva-usb: ") + terminalText(message) + QLatin1Char('\n'));
}

}  // namespace orva::cli
