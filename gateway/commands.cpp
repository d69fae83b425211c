#include "commands.h"

#include <string>
#include <vector>

#include "exchange.h"

int RunCommand(const CommandInput& command, TavoSPDevice& device, SPModbus& modbus, ModbusLine& line,
               std::FILE* out) {
    const int code = command.code;
    const std::string& input = command.input;
    std::vector<char> reply(65536);
    int size = 0;
    const int result = device.DeviceIoControl(code, input.data(), static_cast<int>(input.size()),
                                              reply.data(), static_cast<int>(reply.size()), size);
    if (line.HasPending()) RunExchange(modbus, line);
    int outcome = 0;
    device.DeviceIoControl(0, nullptr, 0, &outcome, sizeof outcome, size);
    std::fprintf(out, "{\"code\":%d,\"result\":%d,\"outcome\":%d}\n", code, result, outcome);
    // SIGPIPE is ignored (the line may be a socket): a reader that went
    // away shows as a failed write, and is not the command's failure.
    if (std::fflush(out) != 0 || std::ferror(out)) return 0;
    return outcome == 1 ? 0 : 1;
}

