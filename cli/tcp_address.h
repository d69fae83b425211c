#pragma once

#include <string>

#include "number_text.h"

// HOST:PORT as both tools take it: a name, an IPv4 address, or an IPv6
// address in brackets ("[::1]:502", the form orvo-sim prints), then the
// port within [lowest_port, 65535]. An IPv6 address without brackets is
// refused: its last colon could be either.
inline bool ParseHostPort(const std::string& text, int lowest_port, std::string& host, int& port) {
    std::string name;
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close == 1 || text.compare(close + 1, 1, ":") != 0) return false;
        name = text.substr(1, close - 1);
        rest = text.substr(close + 2);
    } else {
        const auto colon = text.find(':');
        if (colon == std::string::npos || colon == 0 || text.find(':', colon + 1) != std::string::npos) return false;
        name = text.substr(0, colon);
        rest = text.substr(colon + 1);
    }
    int value = 0;
    if (!ParseNumber(rest, lowest_port, 65535, value)) return false;
    host = name;
    port = value;
    return true;
}
