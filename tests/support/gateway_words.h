#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// The words of a 206 or 210 input as the caller hands them over: 16 bits
// each, in the gateway's byte order (little-endian).
inline std::string GatewayWords(std::initializer_list<std::uint16_t> words) {
    std::string in;
    for (std::uint16_t w : words) {
        in.push_back(static_cast<char>(w & 0xFF));
        in.push_back(static_cast<char>(w >> 8));
    }
    return in;
}
