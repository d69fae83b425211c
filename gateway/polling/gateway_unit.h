#pragma once

#include <memory>
#include <string>

#include "config/unit_settings.h"
#include "polling/health.h"
#include "polling/unit_sink.h"
#include "sp_modbus.h"
#include "tavo_sp_device.h"

// A unit's exchanges (one a round) by how they ended, and their time.
struct ExchangeTallies {
    long long ok = 0, timeouts = 0, exceptions = 0, mismatches = 0;
    long long exchanges = 0;
    double seconds = 0;
};

// One unit on the line as the host keeps it: its station, the device the
// provider made for it, the sink that takes what the device produces, and
// its health.
struct GatewayUnit {
    int station = 1;
    unsigned dev_id = 1;
    std::string name;  // from the configuration file; empty: none
    UnitSettings site; // its set points' bounds and pulses, as the site gives them
    UnitHealth health;
    std::string last_failure;  // why its last failed round failed
    long long offline_since = 0;  // epoch seconds, while offline
    long long last_completed = 0; // epoch seconds of its last completed round; 0: none yet
    ExchangeTallies tallies;
    std::unique_ptr<TavoSPDevice> device;
    SPModbus* modbus = nullptr;  // the same device, as the Modbus side sees it
    std::unique_ptr<UnitSink> sink;
};

// "unit 3", or "unit 3 "AHU 1"" when it has a name: how log lines name it.
inline std::string UnitLabel(const GatewayUnit& unit) {
    std::string label = "unit " + std::to_string(unit.station);
    if (!unit.name.empty()) label += " \"" + unit.name + "\"";
    return label;
}
