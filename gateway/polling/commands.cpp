#include "polling/commands.h"

#include <cerrno>
#include <string>
#include <vector>

#include "command_codes.h"
#include "polling/exchange.h"
#include "polling/output_failure.h"
#include "tool_log.h"

CommandOutcome ExecuteCommand(const CommandInput& command, TavoSPDevice& device, SPModbus& modbus,
                              ModbusLine& line) {
    const std::string& input = command.input;
    std::vector<char> reply(65536);
    int size = 0;
    CommandOutcome done;
    done.result = device.DeviceIoControl(command.code, input.data(), static_cast<int>(input.size()), reply.data(),
                                         static_cast<int>(reply.size()), size);
    if (line.HasPending()) RunExchange(modbus, line);
    device.DeviceIoControl(kOutcomeQueryCode, nullptr, 0, &done.outcome, sizeof done.outcome, size);
    return done;
}

std::optional<CommandOutcome> CommandForUnit(const CommandInput& command, GatewayUnit& unit, ModbusLine& line) {
    if (unit.health.state() == HealthState::Offline) return std::nullopt;
    // The line is shared by the units, so the station has to be set before the exchange or the
    // request would go to the one used last.
    line.set_station(unit.station);
    return ExecuteCommand(command, *unit.device, *unit.modbus, line);
}

// SIGPIPE is ignored (the line may be a socket): a reader that went away
// shows as a failed write, and is not the command's failure; output that
// cannot be written is.
int CommandPrinted(std::FILE* out, int outcome) {
    const bool failed = std::fflush(out) != 0;
    if (failed || std::ferror(out)) {
        const std::string why = OutputFailure(out, failed ? errno : 0);
        if (why.empty()) return 0;
        Log(LogLevel::Error, "orvo-host: cannot write the result to standard output: %s", why.c_str());
        return 1;
    }
    // Only the outcome decides: a result of 0 with an outcome other than 1 still exits with 1.
    return outcome == 1 ? 0 : 1;
}

