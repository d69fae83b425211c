#pragma once

#include <functional>

#include "modbus_line.h"
#include "sp_modbus.h"

// Carries out the device's exchange, request by request, until the device
// says it is complete or a request fails; a failure is one line on
// standard error, and the device hears of it through AnswerError.
// `between` is called after every request, for the service's watchdog: a
// round of slow answers is many seconds long.
ExchangeResult RunExchange(SPModbus& device, ModbusLine& line, const std::function<void()>& between = {});
