#pragma once

#include <string>

// A name as one level of a topic and a Home Assistant object id: letters,
// digits, '-' and '_' kept, anything else (spaces, '/', '+', '#', non-ASCII)
// as '_'. "AHU 1" is "AHU_1"; an empty name is "_".
inline std::string TopicSafe(const std::string& name) {
    std::string safe;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        safe += plain ? c : '_';
    }
    return safe.empty() ? "_" : safe;
}

// A unit's level in its topics: its name, or dev<dev_id> when it has none.
inline std::string UnitTopicName(const std::string& name, unsigned dev_id) {
    return name.empty() ? "dev" + std::to_string(dev_id) : TopicSafe(name);
}
