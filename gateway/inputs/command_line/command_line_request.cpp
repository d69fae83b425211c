/*
 * Turns the parsed options into a command request, and a command's result into what is printed and
 * the exit status; running the command in between is the caller's work.
 */
#include "inputs/command_line/command_line_request.h"

#include "command_line.h"
#include "polling/commands.h"
#include "tool_log.h"

CommandRequest CommandLineRequest(const HostOptions& options) {
    CommandRequest request;
    request.origin.door = CommandOrigin::Door::CommandLine;
    request.station = options.unit;
    // An id that was not typed is left out, so the value the options hold by default does not pass
    // for the technician's own choice.
    if (options.dev_id_typed) request.dev_id = options.dev_id;
    request.name = options.command;
    request.args = options.args;
    return request;
}

int PrintCommandResult(const CommandResult& result, std::FILE* out) {
    switch (result.status) {
        case CommandResult::Status::Refused: return UsageError("orvo-host", result.reason);
        case CommandResult::Status::NotSent:
            Log(LogLevel::Error, "orvo-host: the command is not sent: %s", result.reason.c_str());
            return 1;
        case CommandResult::Status::Ran: break;
    }
    std::fprintf(out, "{\"code\":%d,\"result\":%d,\"outcome\":%d}\n", result.code, result.result, result.outcome);
    return CommandPrinted(out, result.outcome);
}
