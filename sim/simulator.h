#pragma once

#include <vector>

// The one door from the gateway into the simulator: `orvo-host --simulate`
// serves its simulated units from a child process through this call alone.
struct SimulatedLineSettings {
    int baud = 9600;
    char parity = 'N';
    int data_bits = 8;
    int stop_bits = 1;
};

// Serves one simulated unit per station, Modbus RTU on `fd` (a
// pseudo-terminal master), until the process is stopped; the exit status.
int ServeSimulatedUnits(const SimulatedLineSettings& line, const std::vector<int>& stations, int fd);
