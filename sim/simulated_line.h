#pragma once

#include <memory>
#include <string>
#include <vector>

#include <modbus/modbus.h>

#include "simulated_unit.h"

// A Modbus line with one or several simulated units on it, each a station
// with its own state. A request goes to the unit it addresses; a request
// for a station that is not on the line gets no answer, as on RS-485.
class SimulatedLine {
public:
    // `stations` are distinct addresses, 1 to 247; `options` hold what the
    // units have in common.
    SimulatedLine(const SimulationOptions& options, const std::vector<int>& stations);

    // Serves Modbus RTU on an open file descriptor (a pseudo-terminal
    // master) until the process is stopped. A request is complete once its
    // function's length is in and its CRC holds, pauses inside it or not;
    // with `strict_framing`, a frame ends at the line's 3.5-character
    // silence, and one split by a pause is dropped.
    int ServeRtu(int fd);
    // Serves Modbus TCP on host:port to several masters at once, each on
    // its own connection. Prints "listening on ADDRESS:PORT" with the
    // address and port really bound once ready.
    int ServeTcp(const std::string& host, int port);

private:
    SimulatedUnit* Find(int station);
    bool ServeConnection(modbus_t* ctx, int fd);

    SimulationOptions options_;
    std::vector<std::unique_ptr<SimulatedUnit>> units_;
};
