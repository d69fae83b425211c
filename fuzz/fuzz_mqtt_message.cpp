// A message from the broker (its topic, a zero byte, its payload) through
// what the gateway's subscriptions hand it to: a unit's set topic becomes a
// request the command service judges, the gateway's discovery list names
// the configs to clear, anything else is left. Nothing may crash; a set
// point judged fit stays within its unit's bounds, and only this gateway's
// own configs are ever cleared.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "commands/command_service.h"
#include "incoming_messages.h"
#include "inputs/mqtt/mqtt_set_topics.h"
#include "outputs/mqtt/discovery_list.h"

namespace {

const std::vector<UnitConfig>& Sites() {
    static const std::vector<UnitConfig> sites = [] {
        UnitSettings narrow;
        narrow.temperature = {16, 28};
        narrow.pulse_means[0] = "on";
        narrow.pulse_means[1] = "off";
        return std::vector<UnitConfig>{UnitConfig{1, 7, "AHU 1", UnitSettings{}}, UnitConfig{2, 8, "", narrow}};
    }();
    return sites;
}

const std::vector<GatewayUnit>& Units() {
    static const std::vector<GatewayUnit> units = [] {
        std::vector<GatewayUnit> made(2);
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i].station = Sites()[i].station;
            made[i].dev_id = Sites()[i].dev_id;
            made[i].name = Sites()[i].name;
            made[i].site = Sites()[i].settings;
        }
        return made;
    }();
    return units;
}

// A set point's tenths written by a judged command, within its unit's bounds.
void CheckBounds(const CommandInput& input, int station) {
    if (input.code != 206 && input.code != 210) return;
    if (input.input.size() < 4) return;
    const auto word = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(input.input[2 * i])) |
               static_cast<unsigned>(static_cast<unsigned char>(input.input[2 * i + 1])) << 8;
    };
    const std::size_t values = input.code == 206 ? 1 : input.input.size() / 2 - 1;
    for (std::size_t i = 0; i < values; ++i) {
        const unsigned address = word(0) + static_cast<unsigned>(i), value = word(1 + i);
        if (address == 50393 && (value < (station == 2 ? 160u : 50u) || value > (station == 2 ? 280u : 350u)))
            std::abort();
        if (address == 50418 && value > 1000) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find('\0');
    MqttMessage message;
    message.topic = bytes.substr(0, split);
    message.payload = split == std::string::npos ? "" : bytes.substr(split + 1);
    message.size = message.payload.size();
    message.retained = !message.topic.empty() && (message.topic[0] & 1) != 0;

    static const Json::Value settings;
    static const MqttSetTopics topics(MqttSettings{}, settings, Units(), "orvo/gw1");
    static const CommandService service(Sites(), settings);
    std::string command;
    if (const MqttSetTopics::Unit* unit = topics.UnitOf(message.topic, command)) {
        std::string why;
        const std::optional<CommandRequest> request = topics.Request(message, *unit, command, why);
        if (request) {
            const std::vector<CommandService::UnitAddress> units = {{1, 7}, {2, 8}};
            CommandInput input;
            std::size_t index = 0;
            const CommandResult result = service.Check(*request, units, input, index);
            if (result.status == CommandResult::Status::Ran) CheckBounds(input, units[index].station);
        }
        MqttSetTopics::EchoedValue(message.payload);
        return 0;
    }
    if (message.topic == "orvo/gw1/discovery") {
        const DiscoveryOwner owner{"homeassistant/device/", "orvo_gw1_"};
        const std::set<std::string> current = {"homeassistant/device/orvo_gw1_dev7/config"};
        std::vector<std::string> removed;
        std::string why;
        if (RemovedDiscoveryTopics(message.payload, owner, current, removed, why)) {
            for (const std::string& topic : removed)
                if (topic.rfind("homeassistant/device/orvo_gw1_dev", 0) != 0 || current.count(topic) != 0 ||
                    topic.find_first_of("+#") != std::string::npos)
                    std::abort();
        }
    }
    return 0;
}
