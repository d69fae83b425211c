#pragma once

#include <cstdio>
#include <string>

#include "utf8_text.h"

// A name as one level of a topic: UTF-8 is kept ("新风1"), as MQTT allows;
// '/', '+', '#', NUL and the other ASCII that is neither a letter, a digit,
// '-' nor '_' (spaces) become '_', and so does a name that is not UTF-8,
// byte by byte. "AHU 1" is "AHU_1"; an empty name is "_".
inline std::string TopicLevel(const std::string& name) {
    const bool utf8 = IsUtf8(name);
    std::string level;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || (utf8 && byte >= 0x80);
        level += plain ? c : '_';
    }
    return level.empty() ? "_" : level;
}

// A name in a Home Assistant object id, which takes ASCII alone: letters,
// digits, '-' and '_' kept, other ASCII as '_', and each byte past ASCII
// as two hex digits, so that "网关" and "网络" stay apart.
inline std::string ObjectIdPart(const std::string& name) {
    std::string part;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        if (plain) {
            part += c;
        } else if (byte >= 0x80) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            part += hex;
        } else {
            part += '_';
        }
    }
    return part.empty() ? "_" : part;
}

// A unit's level in its topics: its name, or dev<dev_id> when it has none.
inline std::string UnitTopicName(const std::string& name, unsigned dev_id) {
    return name.empty() ? "dev" + std::to_string(dev_id) : TopicLevel(name);
}

// A unit's object id: the gateway's and the unit's dev id, never its name,
// so that a unit renamed keeps its entities.
inline std::string UnitObjectId(const std::string& gateway, unsigned dev_id) {
    return "orvo_" + ObjectIdPart(gateway) + "_dev" + std::to_string(dev_id);
}
