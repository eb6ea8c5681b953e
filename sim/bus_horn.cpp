// The simulated horns' RS-485 side on its own, for a tool that runs in
// another process (the Windows build under wine, its COM port a symlink to
// the pseudo-terminal): serves until SIGINT or SIGTERM.
//
//   bus-horn OPTIONS      the options of --simulate, bus=PATH among them
#include "sim/controller.h"
#include "sim/options.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bus-horn bus=PATH[,OPTION,...]\n");
    return 2;
  }
  const auto options = orva::sim::parseOptions(QString::fromLocal8Bit(argv[1]));
  if (!options || options->busPath.isEmpty()) {
    std::fprintf(stderr, "bus-horn: %s\n", options ? "no bus=PATH given" : options.message().toLocal8Bit().constData());
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the line's thread starts
  orva::sim::Controller controller(*options);
  if (controller.busError()) {
    std::fprintf(stderr, "bus-horn: %s\n", controller.busError()->message().toLocal8Bit().constData());
    return 1;
  }
  std::printf("serving on %s\n", controller.busLine()->slavePath().toLocal8Bit().constData());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
