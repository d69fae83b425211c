#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <modbus/modbus.h>

#include "config/line_options.h"
#include "modbus_line.h"

// The Modbus line to the units, and the simulated units behind it if any;
// both are closed and stopped when it goes.
struct Line {
    modbus_t* ctx = nullptr;
    std::string name;
    pid_t simulator = -1;

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line();
};

// Opens the line the options name: RTU (RS-485 mode if asked), TCP, or a
// new simulated line.
// `stations` are the units a simulated line serves; `station` is the one
// asked when no other is named.
bool OpenLine(const LineOptions& line_options, const std::vector<int>& stations, int station, Line& line,
              std::string& error);

// The host's Modbus master on the open line, with the RTU timing of its
// settings, after the line has settled.
std::unique_ptr<ModbusLine> MakeMaster(const LineOptions& line_options, int station, const Line& line,
                                       const volatile std::sig_atomic_t* stop);
