#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "commands/command_request.h"
#include "config/command_input.h"
#include "config/unit_settings.h"
#include "modbus_line.h"
#include "polling/gateway_unit.h"

// Every door's commands go through here: the command line's own, the
// control socket's and the broker's set topics. A request is judged once,
// the same way whichever door brought it: its unit found by station or dev
// id, its form, and the bounds of the set point registers it would write,
// whichever command carries the value. It then runs between rounds through
// the driver's DeviceIoControl, the exchange it starts and the outcome
// query, and its one CommandResult goes back to the door.
class CommandService {
public:
    // `units` gives each unit's set point bounds; `settings` the run mode.
    CommandService(const std::vector<UnitConfig>& units, const Json::Value& settings);

    // A unit as a request names it.
    struct UnitAddress {
        int station;
        unsigned dev_id;
    };
    // The checks alone, against the units at `units`: Ran with `input` set
    // and `index` the unit's when it may run. A command line judges its
    // command so before it opens the line.
    CommandResult Check(const CommandRequest& request, const std::vector<UnitAddress>& units, CommandInput& input,
                        std::size_t& index) const;
    // Checks the request and runs it on `line`, whose exchanges it may take
    // now; an offline unit's command is not sent (its exchange would only
    // cost every unit's rounds a time-out).
    CommandResult Run(const CommandRequest& request, std::vector<GatewayUnit>& units, ModbusLine& line) const;

private:
    static bool FindUnit(const CommandRequest& request, const std::vector<UnitAddress>& units, std::size_t& index,
                         std::string& why);

    const std::vector<UnitConfig>& units_;
    const Json::Value& settings_;
    int run_mode_;
};
