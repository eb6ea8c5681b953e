// orva-usb: the tool's jobs from a script, on the same core as the window.
// A library, so that the tests run the command line in-process; main() is
// only the process around it.
#pragma once

#include "cli/io.h"

#include <QStringList>

namespace orva::cli {

// Runs one command line (its arguments, the program's name first) against
// io; needs a QCoreApplication. Returns the exit status (see outcomes.h).
int run(const QStringList& arguments, Io& io);

// The same with the process's own arguments and standard streams.
int run(int argc, char** argv);
// Whether the command draws charts (history --html): text is laid out with
// Qt's fonts then, which only a GUI application (without a window) has.
bool drawsCharts(int argc, char** argv);

}  // namespace orva::cli
