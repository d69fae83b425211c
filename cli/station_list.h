#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "number_text.h"

// A list of numbers as a command line gives it, "1,2,5": every item within
// [low, high], none empty. With `distinct`, no item twice.
inline bool ParseNumberList(const std::string& text, long long low, long long high,
                            std::vector<long long>& out, bool distinct) {
    out.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        long long value = 0;
        if (!ParseNumber(text.substr(start, comma - start), low, high, value)) return false;
        if (distinct && std::find(out.begin(), out.end(), value) != out.end()) return false;
        out.push_back(value);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Station addresses, "1,2,5": distinct, 1 to 247, in the order given.
inline bool ParseStationList(const std::string& text, std::vector<int>& stations) {
    std::vector<long long> values;
    if (!ParseNumberList(text, 1, 247, values, true)) return false;
    stations.assign(values.begin(), values.end());
    return true;
}
