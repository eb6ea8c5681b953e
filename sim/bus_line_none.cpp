#include "sim/bus_line.h"

namespace orva::sim {

// Where there are no pseudo-terminals, the simulated horns have no RS-485 side.
struct BusLine::Server {};

Result<std::unique_ptr<BusLine>> BusLine::open(const BusLineOptions& options, std::vector<BusSlave>) {
  return Error(QStringLiteral("simulated bus '%1': this system has no pseudo-terminals to put it on").arg(options.path));
}

BusLine::~BusLine() = default;

void BusLine::setSlave(std::size_t, int, const bus::LineSettings&) {}

}  // namespace orva::sim
