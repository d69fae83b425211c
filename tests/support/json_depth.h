#pragma once

#include <algorithm>

#include <json/value.h>

// Levels of a JSON value, counted as the reader recurses: a scalar or an
// empty container is 1, each container adds one to its deepest member.
inline int JsonDepth(const Json::Value& value) {
    int deepest = 0;
    if (value.isArray() || value.isObject())
        for (const Json::Value& member : value) deepest = std::max(deepest, JsonDepth(member));
    return deepest + 1;
}
