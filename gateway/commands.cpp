#include "commands.h"

#include <string>
#include <vector>

#include "exchange.h"

CommandOutcome ExecuteCommand(const CommandInput& command, TavoSPDevice& device, SPModbus& modbus,
                              ModbusLine& line) {
    const std::string& input = command.input;
    std::vector<char> reply(65536);
    int size = 0;
    CommandOutcome done;
    done.result = device.DeviceIoControl(command.code, input.data(), static_cast<int>(input.size()), reply.data(),
                                         static_cast<int>(reply.size()), size);
    if (line.HasPending()) RunExchange(modbus, line);
    device.DeviceIoControl(0, nullptr, 0, &done.outcome, sizeof done.outcome, size);
    return done;
}

int RunCommand(const CommandInput& command, TavoSPDevice& device, SPModbus& modbus, ModbusLine& line,
               std::FILE* out) {
    const CommandOutcome done = ExecuteCommand(command, device, modbus, line);
    const int outcome = done.outcome;
    std::fprintf(out, "{\"code\":%d,\"result\":%d,\"outcome\":%d}\n", command.code, done.result, outcome);
    // SIGPIPE is ignored (the line may be a socket): a reader that went
    // away shows as a failed write, and is not the command's failure.
    if (std::fflush(out) != 0 || std::ferror(out)) return 0;
    return outcome == 1 ? 0 : 1;
}

