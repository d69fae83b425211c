#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "commands/command_request.h"
#include "config/unit_settings.h"
#include "mqtt_settings.h"
#include "incoming_messages.h"
#include "polling/gateway_unit.h"

// The units' set topics as command requests: PREFIX/GATEWAY/UNIT/set/COMMAND
// with its payload becomes one request for that unit, or a refusal with its
// reason; each gets its result on PREFIX/GATEWAY/UNIT/result.
//   temperature_set_point, humidity_set_point   the value: set-temp, set-humi
//   pulse_coil_N                                PRESS: the run mode's pulse of coil N
//   mode                                        off, auto, fan_only: the pulse the site's
//                                               [[unit]] says switches it so
class MqttSetTopics {
public:
    // A set payload is a set point or PRESS: a few bytes.
    static constexpr std::size_t kMostSetPayload = 64;

    struct Unit {
        int station = 0;
        std::string name;     // its topic level
        std::string set;      // PREFIX/GATEWAY/UNIT/set
        std::string result;   // PREFIX/GATEWAY/UNIT/result
        UnitSettings site;    // what its pulses switch
    };

    // The topics under `base` (PREFIX/GATEWAY) of each of `units`.
    MqttSetTopics(const MqttSettings& mqtt, const Json::Value& settings, const std::vector<GatewayUnit>& units,
                  const std::string& base);

    // The unit a topic is a set topic of, and its command; nullptr for any
    // other topic.
    const Unit* UnitOf(const std::string& topic, std::string& command) const;
    // The message as a request of `unit`; nullopt with `why` when it is none.
    std::optional<CommandRequest> Request(const MqttMessage& message, const Unit& unit, const std::string& command,
                                          std::string& why) const;
    // Whether a set topic carries a set point: only there does a newer
    // value replace one that waits.
    static bool IsSetPoint(const std::string& topic);
    // The payload as the result echoes it: a JSON string, cut short.
    static std::string EchoedValue(const std::string& payload);

private:
    bool commands_on_;  // --mqtt-commands
    std::vector<Unit> units_;
    std::vector<std::string> pulses_;               // the run mode's pulse commands by name
    std::map<std::string, std::string> pulse_ids_;  // and the signal id of each
};
