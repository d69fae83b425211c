#pragma once

#include <optional>
#include <string>

#include "number_text.h"

// The line speeds a serial port opens at: those of termios that libmodbus
// also sets. Any other rate would open the port at 9600 without a word.
inline constexpr int kSerialRates[] = {110,    300,    600,     1200,    2400,    4800,    9600,    19200,
                                       38400,  57600,  115200,  230400,  460800,  500000,  576000,  921600,
                                       1000000, 1152000, 1500000, 2500000, 3000000, 3500000, 4000000};

inline bool IsSerialRate(int baud) {
    for (int rate : kSerialRates)
        if (rate == baud) return true;
    return false;
}

inline std::string SerialRateList() {
    std::string list;
    for (int rate : kSerialRates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

// A parity as mbpoll and the tools take it: N, E, O, in either case, or
// none, even, odd.
inline std::optional<char> ParseParity(const std::string& text) {
    static const struct {
        const char* name;
        char parity;
    } kNames[] = {{"N", 'N'}, {"n", 'N'}, {"none", 'N'}, {"E", 'E'}, {"e", 'E'},
                  {"even", 'E'}, {"O", 'O'}, {"o", 'O'}, {"odd", 'O'}};
    for (const auto& entry : kNames)
        if (text == entry.name) return entry.parity;
    return std::nullopt;
}

// One of the serial line's options, which both tools take alike under
// mbpoll's letters: -b baud, -P parity, -d data bits, -s stop bits, into
// `o` (anything with baud, parity, data_bits and stop_bits). Nullopt when
// `id` is none of them; else why the value is refused, naming it, empty
// when taken.
template <typename Options>
std::optional<std::string> TakeLineOption(int id, const std::string& v, Options& o) {
    switch (id) {
        case 'b': {
            int baud = 0;
            if (!ParseNumber(v, 1, 4000000, baud) || !IsSerialRate(baud))
                return "--baud " + v + ": takes one of " + SerialRateList();
            o.baud = baud;
            return "";
        }
        case 'P': {
            const auto parity = ParseParity(v);
            if (!parity) return "--parity " + v + ": takes N, E or O (or none, even, odd)";
            o.parity = *parity;
            return "";
        }
        case 'd': return ParseNumber(v, 7, 8, o.data_bits) ? "" : "--data-bits " + v + ": takes 7 or 8";
        case 's': return ParseNumber(v, 1, 2, o.stop_bits) ? "" : "--stop-bits " + v + ": takes 1 or 2";
        default: return std::nullopt;
    }
}
