/*
 * Judges one unit's command and, when it passes, runs it on the line. Check finds the unit, builds
 * the driver's input and tests its set point bounds, with no exchange on the line; Run makes the
 * same check, hands the input to CommandForUnit and fills in what came back. Status Ran from Check
 * therefore means "may run", and Run turns it into NotSent when no outcome comes back. The service
 * keeps references to the units' configuration and the settings, so both must outlive it.
 */
#include "commands/command_service.h"

#include <exception>

#include "commands/command_bounds.h"
#include "polling/commands.h"
#include "config/run_mode_setting.h"
#include "tool_log.h"

const char* DoorName(CommandOrigin::Door door) {
    switch (door) {
        case CommandOrigin::Door::CommandLine: return "the command line";
        case CommandOrigin::Door::ControlSocket: return "the control socket";
        case CommandOrigin::Door::Mqtt: return "mqtt";
        case CommandOrigin::Door::ModbusServer: return "the modbus server";
        case CommandOrigin::Door::Page: return "the status page";
    }
    return "";
}

namespace {

std::string UnitsHeld(const std::vector<CommandService::UnitAddress>& units) {
    std::string held;
    for (const CommandService::UnitAddress& unit : units)
        held += (held.empty() ? "" : ", ") + std::string("station ") + std::to_string(unit.station) + " (dev id " +
                std::to_string(unit.dev_id) + ")";
    return held;
}

CommandResult Refusal(CommandResult::Status status, const std::string& why) {
    CommandResult result;
    result.status = status;
    result.reason = why;
    return result;
}

}  // namespace

// The run mode is read once, here, and kept for the bounds check.
CommandService::CommandService(const std::vector<UnitConfig>& units, const Json::Value& settings)
    : units_(units), settings_(settings), run_mode_(RunModeSetting(settings)) {}

// With neither station nor dev id, a line of one unit gives index 0 and a line of several is
// refused. With both, one unit must match both: station 2 with dev id 7 does not find station 2
// with dev id 8. On false, `index` may be units.size() and must not be used.
bool CommandService::FindUnit(const CommandRequest& request, const std::vector<UnitAddress>& units,
                              std::size_t& index, std::string& why) {
    index = 0;
    if (!request.station && !request.dev_id) {
        if (units.size() == 1) return true;
    } else {
        for (; index < units.size(); ++index)
            if ((!request.station || units[index].station == *request.station) &&
                (!request.dev_id || units[index].dev_id == *request.dev_id))
                return true;
    }
    std::string asked = request.station ? "station " + std::to_string(*request.station) : "";
    if (request.dev_id) asked += (asked.empty() ? "" : " with ") + std::string("dev id ") + std::to_string(*request.dev_id);
    why = asked.empty() ? "name the unit (-a STATION or --dev-id ID); this line has " + UnitsHeld(units)
                        : "this line has no unit at " + asked + "; it has " + UnitsHeld(units);
    return false;
}

CommandResult CommandService::Check(const CommandRequest& request, const std::vector<UnitAddress>& units,
                                    CommandInput& input, std::size_t& index) const {
    using Status = CommandResult::Status;
    std::string why;
    if (request.name == "report" || request.name == "history")
        return Refusal(Status::Refused, request.name + " is not a command for a running service");
    // The count comes first: BuildCommandInput reads args[0] and args[1] without looking at the
    // size.
    if (!CheckCommandArity(request.name, request.args.size(), why)) return Refusal(Status::Refused, why);
    if (!FindUnit(request, units, index, why)) return Refusal(Status::Refused, why);
    const UnitAddress& unit = units[index];
    const UnitSettings& site = UnitSettingsFor(units_, unit.station);
    CommandResult result;
    // The order matters: the bounds check reads the `input` that the build fills. set-temp and
    // set-humi have already met the bounds within the build; a register write meets them in the
    // second call.
    if (!BuildCommandInput({request.name, request.args}, unit.station, site, settings_, input, why) ||
        !WithinSetPointBounds(input, unit.station, site, run_mode_, why)) {
        // `result` still has its default status, Refused, so setting the reason is enough.
        result.reason = why;
        return result;
    }
    result.status = Status::Ran;
    result.code = input.code;
    return result;
}

CommandResult CommandService::Run(const CommandRequest& request, std::vector<GatewayUnit>& units,
                                  ModbusLine& line) const {
    std::vector<UnitAddress> addresses;
    // Kept in the order of `units`, so the index Check finds serves for both lists.
    for (const GatewayUnit& u : units) addresses.push_back({u.station, u.dev_id});
    CommandInput input;
    std::size_t index = 0;
    CommandResult result = Check(request, addresses, input, index);
    if (result.status != CommandResult::Status::Ran) return result;
    GatewayUnit* unit = &units[index];
    const std::optional<CommandOutcome> done = CommandForUnit(input, *unit, line);
    // No outcome means the command was not sent; `code` stays set from Check, while `result` and
    // `outcome` stay 0.
    if (!done) {
        result.status = CommandResult::Status::NotSent;
        result.reason = UnitLabel(*unit) + " is offline: the command is not sent";
        return result;
    }
    result.result = done->result;
    result.outcome = done->outcome;
    std::string words = request.name;
    for (const std::string& arg : request.args) words += " " + arg;
    Log(LogLevel::Info, "command %s for %s from %s%s%s: result %d, outcome %d", words.c_str(), UnitLabel(*unit).c_str(),
        DoorName(request.origin.door), request.origin.peer.empty() ? "" : " ", request.origin.peer.c_str(),
        done->result, done->outcome);
    return result;
}
