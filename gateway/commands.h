#pragma once

#include <cstdio>

#include "command_input.h"
#include "modbus_line.h"
#include "sp_modbus.h"
#include "tavo_sp_device.h"

// One command to the unit: its DeviceIoControl, the exchange it starts,
// then the outcome query. Prints {"code":C,"result":R,"outcome":O} on
// `out`; the exit status is 0 when the outcome is 1 (acknowledged).
int RunCommand(const CommandInput& command, TavoSPDevice& device, SPModbus& modbus, ModbusLine& line,
               std::FILE* out);
