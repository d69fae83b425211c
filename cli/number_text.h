#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

// A command-line number: the whole text one integer within [low, high].
// Decimal, even with leading zeros ("010" is ten, never octal); with
// `hex_prefix`, "0x" or "0X" introduces hexadecimal digits. A minus sign
// is taken only where the range goes below zero; spaces, a plus sign,
// fractions and exponents are refused. False for anything else.
template <typename T>
bool ParseNumber(const std::string& text, long long low, long long high, T& out,
                 bool hex_prefix = false) {
    const bool negative = low < 0 && !text.empty() && text[0] == '-';
    std::size_t at = negative ? 1 : 0;
    int base = 10;
    if (hex_prefix && text.size() > at + 2 && text[at] == '0' && (text[at + 1] | 0x20) == 'x') {
        base = 16;
        at += 2;
    }
    const std::string digits = text.substr(at);
    if (digits.empty()) return false;
    for (const char c : digits) {
        const bool decimal = c >= '0' && c <= '9';
        const bool hex = base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f';
        if (!decimal && !hex) return false;
    }
    errno = 0;
    const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, base);
    if (errno != 0 || magnitude > (1ULL << 62)) return false;
    const long long value = negative ? -static_cast<long long>(magnitude)
                                     : static_cast<long long>(magnitude);
    if (value < low || value > high) return false;
    out = static_cast<T>(value);
    return true;
}

// A command-line decimal: digits with at most one point and digits after
// it ("1", "0.5", "10.25"), within [low, high]. No sign, spaces, exponent
// or hexadecimal, which strtod would take.
inline bool ParseDecimal(const std::string& text, double low, double high, double& out) {
    std::size_t digits = 0, points = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.' && ++points == 1) continue;
        else return false;
    }
    if (digits == 0 || text.front() == '.' || text.back() == '.') return false;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!(value >= low && value <= high)) return false;
    out = value;
    return true;
}

// The shortest decimal text that reads back as the same double: 0.1, not
// 0.10000000000000001.
inline std::string ShortestText(double value) {
    char text[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}
