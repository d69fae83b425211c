/*
 * Drives the line through the device's pending requests one at a time and returns the result of
 * the last one carried out.
 */
#include "polling/exchange.h"

#include <cstdio>

#include "tool_log.h"

ExchangeResult RunExchange(SPModbus& device, ModbusLine& line, const std::function<void()>& between) {
    ExchangeResult result;
    while (line.HasPending()) {
        result = line.Execute(device);
        if (between) between();
        if (result.kind != ExchangeResult::Answered) {
            // A stop is not logged as a failure, but the device still gets AnswerError.
            if (result.kind != ExchangeResult::Stopped) Log(LogLevel::Warning, "%s", result.failure().c_str());
            device.AnswerError();
            return result;
        }
        if (result.device_result == 0) break;
    }
    return result;
}
