#pragma once

#include <getopt.h>

#include <optional>
#include <string>

#include "number_text.h"

// What the tools share in reading their command lines with getopt_long.

// "--name" of the option whose value is `id` in the table `options`: an
// error names an option by its long name, whichever form was typed.
inline std::string LongOptionName(const option* options, int id) {
    for (const option* o = options; o->name != nullptr; ++o)
        if (o->val == id) return std::string("--") + o->name;
    return "?";
}

// What getopt_long found wrong with the option it has just read, when it
// returned ':' (no value) or '?' (unknown, ambiguous or given a value it
// does not take). getopt_long must run with opterr = 0 and a leading ':'
// in its short options.
inline std::string GetoptError(int got, char** argv) {
    const std::string text = optind > 0 ? argv[optind - 1] : "";
    const bool is_long = text.rfind("--", 0) == 0;
    const std::string name =
        is_long ? text.substr(0, text.find('=')) : "-" + std::string(1, static_cast<char>(optopt));
    if (got == ':') return name + " needs a value";
    if (is_long && text.find('=') != std::string::npos && optopt != 0) return name + " takes no value";
    return (is_long ? "unknown or ambiguous option " : "unknown option ") + name;
}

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
