#pragma once

#include <charconv>
#include <string>

// Whole numbers as decimal text without printf's format parsing: a round's
// state and times are a few dozen of them.
inline void AppendDecimal(std::string& text, long long value) {
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, written.ptr);
}

// `value` in at least `width` digits, zeros in front: a month as "01".
inline void AppendPadded(std::string& text, unsigned value, int width) {
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    for (auto size = written.ptr - digits; size < width; ++size) text += '0';
    text.append(digits, written.ptr);
}

// A double rounded to a whole number as printf's "%.0f" gives it.
inline void AppendRounded(std::string& text, double value) {
    char digits[400];
    const std::to_chars_result written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 0);
    text.append(digits, written.ptr);
}
