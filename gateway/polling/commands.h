#pragma once

#include <cstdio>

#include <optional>

#include "config/command_input.h"
#include "modbus_line.h"
#include "polling/gateway_unit.h"
#include "sp_modbus.h"
#include "tavo_sp_device.h"

struct CommandOutcome {
    int result = 0;   // what DeviceIoControl returned
    int outcome = 0;  // what the unit acknowledged (code 0, after the exchange)
};

// The command's DeviceIoControl, the exchange it starts on `line` (already
// set to the unit's station), then the outcome query.
CommandOutcome ExecuteCommand(const CommandInput& command, TavoSPDevice& device, SPModbus& modbus,
                              ModbusLine& line);

// A command for a unit of the running line, between rounds, sent to its
// station. Nothing for an offline unit: it is refused at once, since its
// exchange would only cost every unit's rounds a time-out.
std::optional<CommandOutcome> CommandForUnit(const CommandInput& command, GatewayUnit& unit, ModbusLine& line);

// The exit status of a command whose result has been printed on `out`: 0
// for the outcome 1, or when the reader went away; 1 otherwise, and when
// the result could not be written (said on standard error).
int CommandPrinted(std::FILE* out, int outcome);
