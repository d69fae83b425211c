/*
 * Maps MQTT set topics to gateway units and turns the messages on them into command requests. The
 * constructor works out each unit's topics once; UnitOf then finds the unit and the command word
 * for a topic, and Request checks the message and fills in the station, command name and
 * arguments. Nothing is sent or run here: the caller hands the request to the command service, or
 * publishes the reason for a refusal. Set points, pulses and the mode each have their own branch
 * in Request, and a command that none of them claims is refused.
 */
#include "inputs/mqtt/mqtt_set_topics.h"

#include <json/writer.h>

#include "compact_json.h"
#include "config/run_mode_setting.h"
#include "pulse_commands.h"
#include "topic_names.h"

namespace {

constexpr std::size_t kMostEchoed = 32;
const char kPress[] = "PRESS";  // the discovery's payload_press
// The topic's word on the left, the command service's name on the right; IsSetPoint and Request
// both read this table.
const char* kSetPoints[][2] = {{"temperature_set_point", "set-temp"}, {"humidity_set_point", "set-humi"}};

}  // namespace

MqttSetTopics::MqttSetTopics(const MqttSettings& mqtt, const Json::Value& settings,
                             const std::vector<GatewayUnit>& units, const std::string& base)
    : commands_on_(mqtt.commands), pulse_ids_(PulseCommands(RunModeSetting(settings))) {
    for (const auto& [name, id] : pulse_ids_) pulses_.push_back(name);
    for (const GatewayUnit& unit : units) {
        Unit u;
        u.station = unit.station;
        u.name = UnitTopicName(unit.name, unit.dev_id);
        // With base "plant" and unit "hall", commands arrive under plant/hall/set/ and results go
        // to plant/hall/result.
        u.set = base + "/" + u.name + "/set";
        u.result = base + "/" + u.name + "/result";
        u.site = unit.site;
        units_.push_back(u);
    }
}

const MqttSetTopics::Unit* MqttSetTopics::UnitOf(const std::string& topic, std::string& command) const {
    for (const Unit& unit : units_) {
        // The prefix must start the topic, and its closing slash keeps "hall/settings" from
        // passing for "hall/set".
        if (topic.rfind(unit.set + "/", 0) != 0) continue;
        // The rest is taken as it comes, even empty or with further slashes; Request refuses words
        // it does not know. Without a match `command` is left alone.
        command = topic.substr(unit.set.size() + 1);
        return &unit;
    }
    return nullptr;
}

// MqttCommands gives this to the client as its newest-wins rule. Pulse and mode topics do not
// match, so a press is not replaced by a later one.
bool MqttSetTopics::IsSetPoint(const std::string& topic) {
    for (const auto& pair : kSetPoints) {
        const std::string tail = std::string("/set/") + pair[0];
        // The size test comes first so that the subtraction cannot wrap on a topic shorter than
        // the tail.
        if (topic.size() > tail.size() && topic.compare(topic.size() - tail.size(), tail.size(), tail) == 0) return true;
    }
    return false;
}

// Gives a JSON string with its quotes, which MqttCommands puts straight into a result body. A
// 40-byte payload is echoed as its first 32 bytes and "...".
std::string MqttSetTopics::EchoedValue(const std::string& payload) {
    const bool cut = payload.size() > kMostEchoed;
    return CompactJson(Json::Value(cut ? payload.substr(0, kMostEchoed) + "..." : payload));
}

// Gives a request, or nullopt with `why` set. The checks on the message itself come before the
// command is looked at, so their reasons win over an unknown name.
std::optional<CommandRequest> MqttSetTopics::Request(const MqttMessage& message, const Unit& unit,
                                                     const std::string& command, std::string& why) const {
    const std::string& value = message.payload;
    auto refuse = [&](const std::string& reason) {
        why = reason;
        return std::nullopt;
    };
    // Clearing a retained message publishes an empty one: no command.
    if (message.size == 0) return refuse("an empty payload is no command (it clears a retained message): nothing is run");
    if (message.retained)
        return refuse("a retained command is not run: it would run again at every start; clear it with "
                      "mosquitto_pub -r -n -t '" + message.topic + "'");
    if (!commands_on_) return refuse("commands are off on this gateway (--mqtt-commands off)");
    if (message.size > kMostSetPayload)
        return refuse("a set payload is at most " + std::to_string(kMostSetPayload) + " bytes; this one is " +
                      std::to_string(message.size));
    // A std::string can hold a NUL, but code reading it through c_str() would stop there and miss
    // the rest.
    if (value.find('\0') != std::string::npos) return refuse("a set payload holds no NUL byte");
    // The name stays empty until a branch below claims the command; the last check relies on that.
    CommandRequest asked;
    asked.station = unit.station;
    asked.origin = {CommandOrigin::Door::Mqtt, message.topic};
    for (const auto& pair : kSetPoints)
        if (command == pair[0]) {
            // The value goes on as text; whether it is a fitting number is not checked here.
            asked.name = pair[1];
            asked.args = {value};
        }
    if (const auto pulse = pulse_ids_.find(command); pulse != pulse_ids_.end()) {
        // Only the button's own press: OFF is no press.
        if (value != kPress) return refuse(command + " takes the payload PRESS, nothing else");
        asked.name = "pulse";
        asked.args = {pulse->second};
    }
    if (command == "mode") {
        // The card's mode, by the pulse the site's wiring makes switch the
        // unit on (auto, fan_only) or off.
        const UnitSettings& site = unit.site;
        const std::string wanted = value == "off" ? "off" : value == "auto" || value == "fan_only" ? "on" : "";
        // Must come before the loop: an empty `wanted` would equal a coil whose meaning is left
        // empty.
        if (wanted.empty()) return refuse("mode takes off, auto or fan_only");
        // Index 0 is command coil 1: if its meaning is "on", the payload "auto" becomes the pulse
        // stored under pulse_coil_1.
        for (int coil = 0; coil < 2; ++coil)
            if (site.pulse_means[coil] == wanted) {
                const auto pulse = pulse_ids_.find("pulse_coil_" + std::to_string(coil + 1));
                if (pulse == pulse_ids_.end())
                    return refuse("the run mode takes no pulse of command coil " + std::to_string(coil + 1));
                asked.name = "pulse";
                asked.args = {pulse->second};
            }
        if (asked.name.empty()) return refuse("no pulse switches this unit " + wanted + " (pulse-coil-N-means in its [[unit]])");
    }
    if (asked.name.empty()) {
        std::string known = "temperature_set_point, humidity_set_point";
        for (const std::string& p : pulses_) known += ", " + p;
        return refuse("no such command (" + known + ")");
    }
    return asked;
}
