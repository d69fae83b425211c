#pragma once

#include "modbus_line.h"
#include "sp_modbus.h"

// Carries out the device's exchange, request by request, until the device
// says it is complete or a request fails; a failure is one line on
// standard error, and the device hears of it through AnswerError.
ExchangeResult RunExchange(SPModbus& device, ModbusLine& line);
