#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>

// A command-line number: the whole text one integer within [low, high], in
// decimal (base 0 also takes 0x hex). False for anything else.
template <typename T>
bool ParseNumber(const std::string& text, long long low, long long high, T& out, int base = 10) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = static_cast<T>(value);
    return true;
}
