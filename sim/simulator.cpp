/*
 * Turns line settings into simulator options and serves RTU.
 */
#include "simulator.h"

#include "simulated_line.h"

int ServeSimulatedUnits(const SimulatedLineSettings& line, const std::vector<int>& stations, int fd) {
    // Options not set below keep their defaults, Fault::None among them.
    SimulationOptions options;
    options.baud = line.baud;
    options.parity = line.parity;
    options.data_bits = line.data_bits;
    options.stop_bits = line.stop_bits;
    SimulatedLine units(options, stations);
    return units.ServeRtu(fd);
}
