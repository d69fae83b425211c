#pragma once

#include <string>
#include <vector>

// What Home Assistant's device-based discovery is told of one unit.
struct DiscoveredUnit {
    std::string object_id;           // orvo_<gateway>_<unit>: stable across restarts
    std::string name;                // as the user named it, or "dev<id>"
    std::string station_text;        // "station 3, dev id 7"
    std::string bridge_availability; // the gateway's availability topic
    std::string availability;        // the unit's
    std::string state_topic;
    std::string set_topic;           // ".../set": each command under it
    std::vector<std::string> pulses; // the pulse commands of the run mode, by name
    std::vector<std::string> pulse_labels;  // each one's name in Home Assistant; empty: "Command coil N"
    double temperature_min = 5, temperature_max = 35;  // the set points' bounds on this unit
    double humidity_min = 0, humidity_max = 100;
    bool mode_commands = false;      // a pulse switches the unit on or off: the card sets the mode
    std::string version;             // orvo-host's
    std::string gateway_object_id;   // the gateway's own device, which the unit hangs under
    std::string configuration_url;   // the status page, when others can reach it; empty: none
};

// What Home Assistant is told of the gateway itself: its health as a
// diagnostic entity (the health topic's status, its reasons as
// attributes).
struct DiscoveredGateway {
    std::string object_id;     // orvo_<gateway>
    std::string name;          // the gateway's name
    std::string availability;  // its availability topic
    std::string health_topic;
    std::string configuration_url;
    std::string version;
};
std::string GatewayDiscoveryTopic(const std::string& discovery_prefix, const DiscoveredGateway& gateway);
std::string GatewayDiscoveryConfig(const DiscoveredGateway& gateway);

// homeassistant/device/<object_id>/config under `discovery_prefix`.
std::string DiscoveryTopic(const std::string& discovery_prefix, const DiscoveredUnit& unit);

// The retained config: `dev`, `o`, the availability list (bridge and unit,
// all of them), and `cmps` with one component per state field, the set
// points as numbers, the pulses as buttons, and a climate component (the
// thermostat card) over the same state and set topics, and the unit's
// diagnostics (its round time, last completed round and failure counts,
// off by default).
std::string DiscoveryConfig(const DiscoveredUnit& unit);
