#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Bytes as a person reads them off a line monitor: "03 02 00 EB".
inline std::string HexText(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    char part[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(part, sizeof part, i ? " %02X" : "%02X", bytes[i]);
        text += part;
    }
    return text;
}
