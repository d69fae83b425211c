#include "ha_discovery.h"

#include <json/value.h>
#include <json/writer.h>

#include "state_fields.h"

namespace {

// Whole degrees or percent, as the command line takes them: the register
// holds tenths, so 6553 is the most that fits.
constexpr int kMostSetPoint = 6553;

bool IsSetPoint(const StateField& field) {
    return std::string(field.key) == "temperature_set_point" || std::string(field.key) == "humidity_set_point";
}

Json::Value Component(const StateField& field, const DiscoveredUnit& unit) {
    Json::Value c;
    c["unique_id"] = unit.object_id + "_" + field.key;
    c["name"] = field.name;
    c["state_topic"] = unit.state_topic;
    const std::string key = field.key;
    switch (field.kind) {
        case StateField::Running:
        case StateField::Alarm:
            c["p"] = "binary_sensor";
            c["value_template"] = "{{ 'ON' if value_json." + key + " else 'OFF' }}";
            break;
        case StateField::UnitState:
            c["p"] = "sensor";
            c["value_template"] = "{{ value_json." + key + " }}";
            for (const char* name : kUnitStateNames) c["options"].append(name);
            c["options"].append("unknown");
            break;
        default:
            c["p"] = IsSetPoint(field) ? "number" : "sensor";
            c["value_template"] = "{{ value_json." + key + " }}";
            break;
    }
    if (field.device_class != nullptr) c["device_class"] = field.device_class;
    if (field.unit != nullptr) c["unit_of_measurement"] = field.unit;
    if (field.state_class != nullptr) c["state_class"] = field.state_class;
    if (IsSetPoint(field)) {
        c["command_topic"] = unit.set_topic + "/" + key;
        c["command_template"] = "{{ value | int }}";
        c["min"] = 0;
        c["max"] = kMostSetPoint;
        c["step"] = 1;
        c["mode"] = "box";
    }
    return c;
}

}  // namespace

std::string DiscoveryTopic(const std::string& discovery_prefix, const DiscoveredUnit& unit) {
    return discovery_prefix + "/device/" + unit.object_id + "/config";
}

std::string DiscoveryConfig(const DiscoveredUnit& unit) {
    Json::Value config;
    Json::Value& dev = config["dev"];
    dev["identifiers"].append(unit.object_id);
    dev["name"] = unit.name;
    dev["model"] = "fresh-air handling unit (" + unit.station_text + ")";
    dev["manufacturer"] = "Orvo";
    dev["sw_version"] = unit.version;
    config["o"]["name"] = "orvo-host";
    config["o"]["sw_version"] = unit.version;
    Json::Value bridge, own;
    bridge["topic"] = unit.bridge_availability;
    own["topic"] = unit.availability;
    config["availability"].append(bridge);
    config["availability"].append(own);
    config["availability_mode"] = "all";
    config["qos"] = 1;
    Json::Value& cmps = config["cmps"];
    for (const StateField& field : kStateFields) cmps[field.key] = Component(field, unit);
    for (const std::string& pulse : unit.pulses) {
        Json::Value button;
        button["p"] = "button";
        button["unique_id"] = unit.object_id + "_" + pulse;
        button["name"] = pulse == "pulse_coil_1" ? "Command coil 1" : pulse == "pulse_coil_2" ? "Command coil 2" : pulse;
        button["command_topic"] = unit.set_topic + "/" + pulse;
        button["payload_press"] = "PRESS";
        cmps[pulse] = button;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, config);
}
