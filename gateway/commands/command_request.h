#pragma once

#include <optional>
#include <string>
#include <vector>

// Where a command came from, for what is said of it.
struct CommandOrigin {
    enum class Door { CommandLine, ControlSocket, Mqtt, ModbusServer, Page };
    Door door = Door::CommandLine;
    std::string peer;  // the socket client's uid, the set topic, the Modbus client's address, the page's user and address; empty on the command line
};

// One command for one unit, as each door hands it to the command service,
// parsed once from its own wire form.
struct CommandRequest {
    // The unit, by station or by dev id; neither: the line's only unit.
    std::optional<int> station;
    std::optional<unsigned> dev_id;
    std::string name;  // set-temp, set-humi, write, pulse, raw
    std::vector<std::string> args;
    CommandOrigin origin;
};

// What became of a request, which each door turns into its own wire form.
struct CommandResult {
    enum class Status {
        Ran,      // sent: `code`, `result` and `outcome` say how it went
        Refused,  // not a command this service takes (a form, a bound, a unit it has not): `reason`
        NotSent,  // well formed, but not sent now (its unit is offline): `reason`
    };
    Status status = Status::Refused;
    int code = 0;
    int result = 0;   // what DeviceIoControl returned
    int outcome = 0;  // what the unit acknowledged: 1 for success
    std::string reason;
};

// Where a result is said: `door`'s name for the log.
const char* DoorName(CommandOrigin::Door door);
