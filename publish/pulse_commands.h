#pragma once

#include <map>
#include <string>

#include "signal_ids.h"

// The pulse commands of a run mode, by their name on the broker
// (pulse_coil_N), with the signal id each sends: one per command coil the
// mode accepts. The discovery shows them; their set topics press them.
inline std::map<std::string, std::string> PulseCommands(int mode) {
    std::map<std::string, std::string> ids;
    for (const SignalId& signal : kSignalIds) {
        if (signal.code != kCoilPulseCode || FindSignalId(signal.id, kCoilPulseCode, mode) == nullptr) continue;
        ids.emplace("pulse_coil_" + std::to_string(signal.address), std::string(signal.id));
    }
    return ids;
}
