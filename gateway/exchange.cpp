/*
 * Runs the line's pending exchanges one after another until none is left, one fails or one gives
 * device result 0, and tells the device of a failure.
 */
#include "exchange.h"

#include <cstdio>

ExchangeResult RunExchange(SPModbus& device, ModbusLine& line) {
    ExchangeResult result;
    while (line.HasPending()) {
        result = line.Execute(device);
        if (result.kind != ExchangeResult::Answered) {
            if (result.kind != ExchangeResult::Stopped) std::fprintf(stderr, "%s\n", result.failure.c_str());
            device.AnswerError();
            return result;
        }
        if (result.device_result == 0) break;
    }
    return result;
}
