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
};

// homeassistant/device/<object_id>/config under `discovery_prefix`.
std::string DiscoveryTopic(const std::string& discovery_prefix, const DiscoveredUnit& unit);

// The retained config: `dev`, `o`, the availability list (bridge and unit,
// all of them), and `cmps` with one component per state field, the set
// points as numbers, the pulses as buttons, and a climate component (the
// thermostat card) over the same state and set topics.
std::string DiscoveryConfig(const DiscoveredUnit& unit);
