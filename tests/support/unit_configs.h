#pragma once

#include <string>
#include <vector>

#include "config/host_options.h"

// The units' dev ids and names, in their order, for a test to compare.
inline std::vector<unsigned> DevIds(const HostOptions& o) {
    std::vector<unsigned> ids;
    for (const UnitConfig& unit : o.units) ids.push_back(unit.dev_id);
    return ids;
}

inline std::vector<std::string> Names(const HostOptions& o) {
    std::vector<std::string> names;
    for (const UnitConfig& unit : o.units) names.push_back(unit.name);
    return names;
}
