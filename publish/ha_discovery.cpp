/*
 * Builds the JSON configs from which Home Assistant makes a device and its entities over MQTT, and
 * the topics they go to. Both configs start from the same device and origin block; a unit's then
 * gains one component per state field, a climate card, diagnostics and pulse buttons. The unit's
 * entities read one shared state topic through templates and send commands to topics below its set
 * topic. Nothing is published or remembered here: the result depends on the arguments and the
 * fixed tables.
 */
#include "ha_discovery.h"

#include "compact_json.h"

#include <json/value.h>
#include <json/writer.h>

#include "state_fields.h"

namespace {

// Decides both the platform and whether a command topic is given, so a writable field needs its
// key here and its bounds in Component.
bool IsSetPoint(const StateField& field) {
    return std::string(field.key) == "temperature_set_point" || std::string(field.key) == "humidity_set_point";
}

Json::Value Component(const StateField& field, const DiscoveredUnit& unit) {
    Json::Value c;
    // Home Assistant knows an entity by this id, so renaming a field's key makes a new entity and
    // orphans the old one.
    c["unique_id"] = unit.object_id + "_" + field.key;
    c["name"] = field.name;
    c["state_topic"] = unit.state_topic;
    const std::string key = field.key;
    switch (field.kind) {
        case StateField::Running:
        case StateField::Alarm:
            c["p"] = "binary_sensor";
            // ON and OFF are the payloads a binary sensor expects by default; a bare JSON true or
            // false would match neither.
            c["value_template"] = "{{ 'ON' if value_json." + key + " else 'OFF' }}";
            break;
        case StateField::UnitState:
            c["p"] = "sensor";
            c["value_template"] = "{{ value_json." + key + " }}";
            for (const char* name : kUnitStateNames) c["options"].append(name);
            // Home Assistant refuses a value that is not among an enum's options, so the state for
            // "not known" has to be listed too.
            c["options"].append("unknown");
            break;
        default:
            c["p"] = IsSetPoint(field) ? "number" : "sensor";
            c["value_template"] = "{{ value_json." + key + " }}";
            break;
    }
    // Members a field does not have are left out altogether rather than sent as null.
    if (field.device_class != nullptr) c["device_class"] = field.device_class;
    if (field.unit != nullptr) c["unit_of_measurement"] = field.unit;
    if (field.state_class != nullptr) c["state_class"] = field.state_class;
    if (IsSetPoint(field)) {
        const bool temperature = key == "temperature_set_point";
        // The climate card writes to this same topic, so a set point changed in either place
        // arrives as the same command.
        c["command_topic"] = unit.set_topic + "/" + key;
        c["command_template"] = "{{ value }}";
        c["min"] = temperature ? unit.temperature_min : unit.humidity_min;
        c["max"] = temperature ? unit.temperature_max : unit.humidity_max;
        c["step"] = 0.1;
        c["mode"] = "box";
    }
    return c;
}

// The thermostat card: the room's temperature and humidity, the set
// points (state and command), what the fans do, and the unit state as a
// mode shown, not set: the driver cannot switch the unit on or off, unless
// the site's wiring makes a pulse do it.
Json::Value Climate(const DiscoveredUnit& unit) {
    Json::Value c;
    c["p"] = "climate";
    c["unique_id"] = unit.object_id + "_climate";
    c["name"] = Json::Value(Json::nullValue);  // the device's own name
    // What the card reads from the state, and the set points it writes.
    const struct {
        const char* reads;  // PREFIX_topic and PREFIX_template
        const char* field;
    } kShown[] = {{"current_temperature", "indoor_temperature"},
                  {"current_humidity", "indoor_humidity"},
                  {"temperature_state", "temperature_set_point"},
                  {"target_humidity_state", "humidity_set_point"}};
    // Each entry gives a pair of options: "current_humidity" becomes current_humidity_topic and
    // current_humidity_template, the latter picking indoor_humidity out of the state.
    for (const auto& s : kShown) {
        c[std::string(s.reads) + "_topic"] = unit.state_topic;
        c[std::string(s.reads) + "_template"] = std::string("{{ value_json.") + s.field + " }}";
    }
    const std::pair<const char*, const char*> kWritten[] = {{"temperature_command", "temperature_set_point"},
                                                            {"target_humidity_command", "humidity_set_point"}};
    for (const auto& [writes, command] : kWritten) {
        c[std::string(writes) + "_topic"] = unit.set_topic + "/" + command;
        c[std::string(writes) + "_template"] = "{{ value }}";
    }
    c["min_temp"] = unit.temperature_min;
    c["max_temp"] = unit.temperature_max;
    c["temp_step"] = 0.1;  // the set points take tenths, as the number entity does
    c["precision"] = 0.1;
    c["temperature_unit"] = "C";
    c["min_humidity"] = unit.humidity_min;
    c["max_humidity"] = unit.humidity_max;
    c["action_topic"] = unit.state_topic;
    // The unit state is tested first: a unit that is off shows "off" even while supply_fan is
    // still true. Otherwise a running supply fan gives "fan", and anything else "idle".
    c["action_template"] =
        "{% if value_json.unit_state == 'off' %}off{% elif value_json.supply_fan %}fan{% else %}idle{% endif %}";
    for (const char* mode : {"off", "auto", "fan_only"}) c["modes"].append(mode);
    c["mode_state_topic"] = unit.state_topic;
    // Without this topic Home Assistant has nowhere to send a mode; with it, the payload is the
    // chosen mode's name, such as "auto".
    if (unit.mode_commands) c["mode_command_topic"] = unit.set_topic + "/mode";
    // Each result must be one of the modes listed above. "ventilation" gives fan_only, while a
    // state outside the table, such as "unknown", falls back to off.
    c["mode_state_template"] =
        "{{ {'off': 'off', 'on': 'auto', 'ventilation': 'fan_only'}.get(value_json.unit_state, 'off') }}";
    // The card shows a new set point or mode only once the state topic reports it, not as soon as
    // it is sent.
    c["optimistic"] = false;
    return c;
}

}  // namespace

std::string DiscoveryTopic(const std::string& discovery_prefix, const DiscoveredUnit& unit) {
    return discovery_prefix + "/device/" + unit.object_id + "/config";
}

// Units and gateway share one topic pattern, so their object ids must differ, or one config would
// replace the other.
std::string GatewayDiscoveryTopic(const std::string& discovery_prefix, const DiscoveredGateway& gateway) {
    return discovery_prefix + "/device/" + gateway.object_id + "/config";
}

namespace {

// A device's config as Home Assistant reads it first: the device, and who
// made the config.
Json::Value DeviceConfig(const std::string& object_id, const std::string& name, const char* model,
                         const std::string& version, const std::string& configuration_url) {
    Json::Value config;
    // The short keys are Home Assistant's own abbreviations: dev for device, o for origin, cmps
    // for components and p for platform.
    Json::Value& dev = config["dev"];
    dev["identifiers"].append(object_id);
    dev["name"] = name;
    dev["model"] = model;
    dev["manufacturer"] = "Orvo";
    dev["sw_version"] = version;
    // An empty text is no valid URL, so the member is left out instead.
    if (!configuration_url.empty()) dev["configuration_url"] = configuration_url;
    config["o"]["name"] = "orvo-host";
    config["o"]["sw_version"] = version;
    return config;
}

}  // namespace

std::string GatewayDiscoveryConfig(const DiscoveredGateway& gateway) {
    Json::Value config =
        DeviceConfig(gateway.object_id, gateway.name, "orvo-host gateway", gateway.version, gateway.configuration_url);
    config["availability_topic"] = gateway.availability;
    config["qos"] = 1;
    Json::Value health;
    health["p"] = "sensor";
    health["unique_id"] = gateway.object_id + "_health";
    health["name"] = "Health";
    health["state_topic"] = gateway.health_topic;
    health["value_template"] = "{{ value_json.status }}";
    // One topic serves twice: the template takes the status as the sensor's value, and the whole
    // JSON object, reasons included, becomes its attributes.
    health["json_attributes_topic"] = gateway.health_topic;
    health["entity_category"] = "diagnostic";
    health["device_class"] = "enum";
    // These two must stay the same words as the statuses HealthJson writes.
    health["options"].append("ok");
    health["options"].append("unwell");
    config["cmps"]["health"] = health;
    return CompactJson(config);
}

std::string DiscoveryConfig(const DiscoveredUnit& unit) {
    Json::Value config =
        DeviceConfig(unit.object_id, unit.name, "fresh-air handling unit", unit.version, unit.configuration_url);
    // Refers to the identifier in the gateway's own config, so the two ids must be equal for the
    // unit to appear under it.
    if (!unit.gateway_object_id.empty()) config["dev"]["via_device"] = unit.gateway_object_id;
    Json::Value bridge, own;
    bridge["topic"] = unit.bridge_availability;
    own["topic"] = unit.availability;
    config["availability"].append(bridge);
    config["availability"].append(own);
    // Both topics must report online: a unit whose own topic is online still shows as unavailable
    // while the bridge is offline.
    config["availability_mode"] = "all";
    config["qos"] = 1;
    // Fields, climate, diagnostics and pulses share this one object, so their keys must not
    // collide: a later component would silently replace an earlier one.
    Json::Value& cmps = config["cmps"];
    for (const StateField& field : kStateFields) cmps[field.key] = Component(field, unit);
    cmps["climate"] = Climate(unit);
    // Diagnostics from the state's own "diagnostics" member, off until a
    // user turns them on.
    const struct {
        const char* key;
        const char* name;
        const char* unit_of_measurement;  // nullptr: none
        const char* device_class;
    } kDiagnostics[] = {{"round_ms", "Round time", "ms", "duration"},  // the unit's own exchanges in its round
                        {"last_round", "Last completed round", nullptr, "timestamp"},
                        {"failed_rounds", "Failed rounds in a row", nullptr, nullptr},
                        {"timeouts", "Time-outs", nullptr, nullptr},
                        {"exceptions", "Exceptions", nullptr, nullptr}};
    for (const auto& d : kDiagnostics) {
        Json::Value sensor;
        sensor["p"] = "sensor";
        sensor["unique_id"] = unit.object_id + "_" + d.key;
        sensor["name"] = d.name;
        sensor["state_topic"] = unit.state_topic;
        // The counters sit one level down in the state: "round_ms" is read as
        // value_json.diagnostics.round_ms.
        sensor["value_template"] = std::string("{{ value_json.diagnostics.") + d.key + " }}";
        sensor["entity_category"] = "diagnostic";
        sensor["enabled_by_default"] = false;
        if (d.unit_of_measurement != nullptr) sensor["unit_of_measurement"] = d.unit_of_measurement;
        if (d.device_class != nullptr) sensor["device_class"] = d.device_class;
        // Marks counters that grow and may restart from zero, so a drop is taken as a reset and
        // not as a negative amount. The failed rounds count a run that can end, so they are no
        // such total.
        if (std::string(d.key) == "timeouts" || std::string(d.key) == "exceptions") sensor["state_class"] = "total_increasing";
        cmps[d.key] = sensor;
    }
    for (std::size_t i = 0; i < unit.pulses.size(); ++i) {
        const std::string& pulse = unit.pulses[i];
        const std::string fallback =
            pulse == "pulse_coil_1" ? "Command coil 1" : pulse == "pulse_coil_2" ? "Command coil 2" : pulse;
        Json::Value button;
        button["p"] = "button";
        button["unique_id"] = unit.object_id + "_" + pulse;
        // Labels go with pulses by position, and their list may be shorter. Pulses pulse_coil_1
        // and pulse_coil_2 with the labels "" and "Boost" become "Command coil 1" and "Boost".
        button["name"] = i < unit.pulse_labels.size() && !unit.pulse_labels[i].empty() ? unit.pulse_labels[i] : fallback;
        // The command is told by the topic's last part, the pulse's name; the payload is the same
        // for each button.
        button["command_topic"] = unit.set_topic + "/" + pulse;
        button["payload_press"] = "PRESS";
        cmps[pulse] = button;
    }
    return CompactJson(config);
}
