// A control-socket request line, as any member of the operator group may
// send it: parsed by the socket's own parser, judged by the command
// service against a line of two units (the bounds of every command that
// writes a set point included), and answered in the socket's wire form,
// which its client reads back as the same result. Nothing throws, nothing
// crashes, and what reaches the unit is only ever judged within bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <json/value.h>

#include "commands/command_service.h"
#include "commands/command_wire.h"

namespace {

const std::vector<UnitConfig>& TwoUnits() {
    static const std::vector<UnitConfig> units = [] {
        UnitSettings narrow;
        narrow.temperature = {16, 28};
        return std::vector<UnitConfig>{UnitConfig{1, 7, "", UnitSettings{}}, UnitConfig{2, 8, "", narrow}};
    }();
    return units;
}

std::uint16_t Word(const std::string& bytes, std::size_t i) {
    std::uint16_t word;
    std::memcpy(&word, bytes.data() + 2 * i, sizeof word);
    return word;
}

// What a register write the service would send puts in the set point
// registers, judged here on its own: the temperature's (50393) within
// 16-28 °C on station 2 and 5-35 on station 1, the humidity's (50418)
// within 0-100 %, in tenths.
bool WritesWithinBounds(const CommandInput& input, int station) {
    if (input.code != 206 && input.code != 210) return true;
    if (input.input.size() < 4) return true;
    const std::size_t values = input.code == 206 ? 1 : input.input.size() / 2 - 1;
    for (std::size_t i = 0; i < values; ++i) {
        const unsigned address = Word(input.input, 0) + i, value = Word(input.input, 1 + i);
        if (address == 50393 && (value < (station == 2 ? 160u : 50u) || value > (station == 2 ? 280u : 350u)))
            return false;
        if (address == 50418 && value > 1000) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;  // the socket reads no more of a line
    const std::string line(reinterpret_cast<const char*>(data), size);
    CommandRequest request;
    std::string why;
    CommandResult result;
    if (ParseSocketRequest(line, request, why)) {
        static const Json::Value settings;
        static const CommandService service(TwoUnits(), settings);
        const std::vector<CommandService::UnitAddress> units = {{1, 7}, {2, 8}};
        CommandInput input;
        std::size_t index = 0;
        result = service.Check(request, units, input, index);
        if (result.status == CommandResult::Status::Ran && !WritesWithinBounds(input, units[index].station)) std::abort();
        // The client's own line for it parses back to the same request.
        CommandRequest again;
        if (!ParseSocketRequest(SocketRequestText(request).substr(0, SocketRequestText(request).size() - 1), again, why) ||
            again.name != request.name || again.args != request.args || again.station != request.station ||
            again.dev_id != request.dev_id)
            std::abort();
    } else {
        result.reason = why;
    }
    const std::string reply = SocketReply(result);
    CommandResult read;
    if (!ParseSocketReply(reply.substr(0, reply.size() - 1), read, why) || read.status != result.status) std::abort();
    return 0;
}
