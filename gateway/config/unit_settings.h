#pragma once

#include <string>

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

// The most a set point may be: the register holds tenths in 16 bits.
constexpr double kMostSetPoint = 6553.5;
