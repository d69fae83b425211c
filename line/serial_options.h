#pragma once

#include <optional>
#include <string>

#include "number_text.h"

// One of the serial line's options, which both tools take alike under
// mbpoll's letters: -b baud, -P parity, -d data bits, -s stop bits, into
// `o` (anything with baud, parity, data_bits and stop_bits). Nullopt when
// `id` is none of them; else why the value is refused, empty when taken.
template <typename Options>
std::optional<std::string> TakeLineOption(int id, const std::string& v, Options& o) {
    switch (id) {
        case 'b': return ParseNumber(v, 50, 4000000, o.baud) ? "" : "--baud takes a line speed in baud";
        case 'P':
            if (v != "N" && v != "E" && v != "O") return "--parity takes N, E or O";
            o.parity = v[0];
            return "";
        case 'd': return ParseNumber(v, 7, 8, o.data_bits) ? "" : "--data-bits takes 7 or 8";
        case 's': return ParseNumber(v, 1, 2, o.stop_bits) ? "" : "--stop-bits takes 1 or 2";
        default: return std::nullopt;
    }
}
