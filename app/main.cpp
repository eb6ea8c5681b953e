// ORVA_USB: the service window for the ORVA alarm horn.
#include "app/layout_text.h"
#include "app/tform1.h"
#include "app/window_layout.h"
#include "backends/backend.h"
#include "base/console.h"
#include "base/files.h"
#include "link/trace.h"
#include "record/local_store.h"
#include "record/recorder.h"
#include "transfer/image.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Words wrapped into lines of at most width characters.
QString wrapped(const QString& text, int width) {
  QString result;
  QString line;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
      result += line + QLatin1Char('\n');
      line.clear();
    }
    line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  return result + line + QLatin1Char('\n');
}

QString usage() {
  return QStringLiteral(
             "Usage: ORVA_USB [--simulate[=KEY=VALUE,...]] [--trace FILE [--trace-times]]\n"
             "\n"
             "The service window for the ORVA alarm horn on USB: it finds the horn, shows\n"
             "its identity, firmware version and Modbus RTU settings, and writes new ones.\n"
             "\n"
             "  --simulate[=...]  talk to a simulated horn instead of the USB devices\n"
             "  --trace FILE      record every report written and read in FILE\n"
             "  --trace-times     end each line of the trace with its time\n"
             "  --help            show this text\n"
             "  --version         show the version\n"
             "\n") +
         wrapped(QStringLiteral("Firmware update: a double click on the window's surface opens the key dialog; the "
                                "service key and Enter show \"Update F/W\". The update joins the loader %1 and the "
                                "firmware file you pick. The loader is looked for in %2.")
                     .arg(orva::kLoaderFileName, orva::loaderPlacesText()),
                 78) +
         QStringLiteral("\nSimulation options:\n") + orva::simulationOptionsHelp();
}

struct Arguments {
  orva::BackendChoice backend;
  QString trace;
  bool traceTimes = false;
  bool exitAtFirstPaint = false;  // for the start-up benchmark
  QString layoutFile;             // for the comparison of platforms: where the layout goes
};

// Ends the program once the window has painted itself the first time.
class FirstPaint : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool seen_ = false;
};

void errorLine(const QString& message) {
  (void)orva::writeText(stderr, QStringLiteral("ORVA_USB: ") + orva::terminalText(message) + QLatin1Char('\n'));
}

int usageError(const QString& message) {
  errorLine(message + QStringLiteral(" (see --help)"));
  return 2;
}

// Qt ends the process with a platform error when it finds no display; say
// so plainly instead. The missing display, said; none when there is one or
// Qt may find one.
std::optional<QString> missingDisplay() {
#if defined(__linux__)
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return std::nullopt;
  const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (!wayland.isEmpty()) {
    const QString socket = wayland.startsWith(QLatin1Char('/'))
                               ? wayland
                               : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + wayland;
    if (QFileInfo::exists(socket)) return std::nullopt;
  }
  const QString x11 = qEnvironmentVariable("DISPLAY");
  if (!x11.isEmpty()) {
    if (!x11.startsWith(QLatin1Char(':'))) return std::nullopt;  // a remote display: let Qt try it
    const QString number = x11.mid(1).section(QLatin1Char('.'), 0, 0);
    if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + number)) return std::nullopt;
    return QStringLiteral("no display: nothing answers on DISPLAY=%1; start ORVA_USB from a desktop session").arg(x11);
  }
  return QStringLiteral("no display: DISPLAY and WAYLAND_DISPLAY are not set; start ORVA_USB from a desktop session");
#else
  return std::nullopt;
#endif
}

#ifdef _WIN32
// ORVA_USB.exe is a windowed program without a console of its own. Started
// from a console, its messages (--help, errors) go to that console; with its
// output redirected, where it is redirected to.
void attachParentConsole() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  attachParentConsole();
#endif
  orva::holdStandardStreams();
  Arguments args;
  const QStringList arguments = orva::programArguments(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const QString arg = arguments[i];
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      return orva::writeText(stdout, usage()) ? 0 : 1;
    } else if (arg == QLatin1String("--version")) {
      std::printf("ORVA_USB %s\n", ORVA_VERSION);
      return 0;
    } else if (arg == QLatin1String("--exit-at-first-paint")) {
      args.exitAtFirstPaint = true;
    } else if (arg.startsWith(QLatin1String("--layout-to="))) {
      args.layoutFile = arg.mid(12);
    } else if (arg == QLatin1String("--simulate")) {
      args.backend.simulate = true;
    } else if (arg.startsWith(QLatin1String("--simulate="))) {
      args.backend.simulate = true;
      args.backend.simulateOptions = arg.mid(11);
    } else if (arg == QLatin1String("--trace")) {
      if (++i >= argc) return usageError(QStringLiteral("--trace needs a file name"));
      args.trace = arguments[i];
    } else if (arg.startsWith(QLatin1String("--trace="))) {
      args.trace = arg.mid(8);
    } else if (arg == QLatin1String("--trace-times")) {
      args.traceTimes = true;
    } else {
      return usageError(QStringLiteral("unknown argument '%1'").arg(arg));
    }
  }

  // Bad options are reported before anything else, display or not.
  if (const orva::Status checked = orva::checkBackend(args.backend); !checked) return usageError(checked.message());

  orva::Trace trace;
  if (!args.trace.isEmpty()) {
    // Opening the trace empties its file: never the loader an update reads.
    const QString loader = orva::findLoader(QDir::currentPath()).path;
    if (!loader.isEmpty() && orva::sameFile(args.trace, loader)) {
      errorLine(QStringLiteral("--trace names the loader '%1', which an update reads; give the trace another file").arg(loader));
      return 2;
    }
    for (const QString& input : orva::backendInputs(args.backend))
      if (orva::sameFile(args.trace, input)) {
        errorLine(QStringLiteral("--trace names '%1', which the simulated horn replays; give the trace another file").arg(input));
        return 2;
      }
    // Nor the record the window keeps.
    if (const orva::Result<orva::record::Settings> recording = orva::record::settingsOf({});
        recording && recording->enabled) {
      if (const orva::Status apart =
              orva::record::LocalStore::notTheRecord(recording->localPath, args.trace, QStringLiteral("--trace"));
          !apart) {
        errorLine(apart.message());
        return 2;
      }
    }
    if (const orva::Status opened = trace.open(args.trace); !opened) {
      errorLine(opened.message());
      return 2;
    }
    trace.setErrorSink([](const QString& message) { errorLine(message); });
    trace.setTimed(args.traceTimes);
  } else if (args.traceTimes) {
    return usageError(QStringLiteral("--trace-times needs --trace FILE"));
  }

  if (const std::optional<QString> display = missingDisplay()) {
    errorLine(*display);
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ORVA_USB"));
  QApplication::setApplicationVersion(QStringLiteral(ORVA_VERSION));
  QApplication::setWindowIcon(orva::app::windowIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.orva_usb.orva_usb"));

  // The controller lives in the application's event loop: create it now.
  auto made = orva::makeController(args.backend);
  if (!made) return usageError(made.message());
  std::unique_ptr<orva::HidController> controller = std::move(made).value();

  orva::app::TForm1::Setup setup;
  setup.simulated = args.backend.simulate;
  setup.trace = trace.isOpen() ? &trace : nullptr;
  orva::app::TForm1 form(std::move(controller), setup);
  // The record of the horns this window works on: where the environment or
  // the configuration file says (see orva-usb(1)).
  if (const orva::Result<orva::record::Settings> recording = orva::record::settingsOf({}); !recording) {
    errorLine(recording.message());
  } else if (recording->enabled) {
    form.setRecorder(std::make_unique<orva::record::Recorder>(*recording));
  }
  // In the middle of the screen, whether or not a window manager places it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    form.move(screen->availableGeometry().center() - form.rect().center());
  FirstPaint firstPaint;
  if (args.exitAtFirstPaint) form.installEventFilter(&firstPaint);
  // Once the horn is shown (or after 20 s), the window's layout goes to the
  // file and the program ends.
  QTimer layoutPoll;
  QElapsedTimer layoutClock;
  if (!args.layoutFile.isEmpty()) {
    layoutClock.start();
    QObject::connect(&layoutPoll, &QTimer::timeout, &form, [&] {
      if (form.Label1->text().isEmpty() && layoutClock.elapsed() < 20000) return;
      layoutPoll.stop();
      const orva::Status written =
          orva::writeFileWhole(args.layoutFile, orva::app::layoutText(form).toUtf8(), orva::Readers::Anyone);
      if (!written) errorLine(written.message());
      QCoreApplication::exit(written ? 0 : 1);
    });
    layoutPoll.start(100);
  }
  form.show();
  form.activateWindow();
  return app.exec();
}
