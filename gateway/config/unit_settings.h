#pragma once

#include <string>
#include <vector>

// A set point's bounds on one unit, in degrees or percent: a value outside
// them is refused before anything is sent.
struct SetPointBounds {
    double low = 0, high = 0;
};

// What a site says of one unit beyond its address ([[unit]] in the
// configuration file): its set points' bounds, and what its two command
// pulses are there: a name ("Start", "Reset alarm"; empty: the default),
// and whether the site's wiring makes one switch the unit "on" or "off"
// (empty: neither).
struct UnitSettings {
    SetPointBounds temperature{5, 35};
    SetPointBounds humidity{0, 100};
    std::string pulse_names[2];
    std::string pulse_means[2];
};

// One unit of the line as the options give it: its station, its device id,
// and what the site says of it.
struct UnitConfig {
    int station = 1;
    unsigned dev_id = 1;
    std::string name;  // the file's [[unit]] name: a label in every output; empty: none
    UnitSettings settings;
};

// The most a set point may be: the register holds tenths in 16 bits.
constexpr double kMostSetPoint = 6553.5;

// The settings of the unit at `station`: the file's, or the defaults.
inline const UnitSettings& UnitSettingsFor(const std::vector<UnitConfig>& units, int station) {
    static const UnitSettings kDefaults;
    for (const UnitConfig& unit : units)
        if (unit.station == station) return unit.settings;
    return kDefaults;
}
