#include "config/toml_precheck.h"

// The TOML reader recurses once per level of a key (a.b.c) and of a value
// ([[...]], {...}), so that a small file nested thousands deep exhausts the
// stack. The levels are counted first, strings and comments aside: a
// conservative count, since it never misses a level. Our keys are at most
// two deep ([[unit]] and its keys).
int TooDeepAt(const std::string& text) {
    int line = 1, depth = 0, dots = 0;
    char quote = 0;
    bool comment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            comment = false;
            dots = 0;
            if (quote != 0 && depth == 0) quote = 0;  // a string does not run over a line, but in an array
            continue;
        }
        if (comment) continue;
        if (quote != 0) {
            if (c == '\\' && quote == '"') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        switch (c) {
            case '#': comment = true; break;
            case '"':
            case '\'': quote = c; break;
            case '[':
            case '{': ++depth; break;
            case ']':
            case '}': depth = depth > 0 ? depth - 1 : 0; break;
            case '.': ++dots; break;
            default: break;
        }
        if (depth + dots > kMostConfigNesting) return line;
    }
    return 0;
}

// The line of the first byte past ASCII outside a one-line string or a
// comment; 0 when none. TOML allows none outside strings, and the TOML
// library's reading of one (after a bad token, say, or where a multi-line
// string's line-ending backslash skips blanks) can reach a branch it marks
// unreachable: such a file is refused before the library sees it. A quote
// opens a string only where one may begin (a key or a dotted key's part,
// or after '=', '[', ',' or '{'), as the library reads it. A multi-line
// string ("""...""" or '''...''') holds ASCII alone here: names are one line.
int NonAsciiOutsideQuotesAt(const std::string& text) {
    int line = 1;
    char quote = 0, before = '\n';  // the last character outside strings, past blanks
    bool multi = false;              // the string open is a multi-line one
    bool comment = false, key = true;  // before the line's '=': a dotted key may quote its parts
    const auto triple = [&](std::size_t at, char q) {
        return at + 2 < text.size() && text[at] == q && text[at + 1] == q && text[at + 2] == q;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (multi) {
            if (c == '\n') ++line;
            if (static_cast<unsigned char>(c) >= 0x80) return line;
            if (c == '\\' && quote == '"' && i + 1 < text.size() && text[i + 1] != '\n') {
                ++i;
            } else if (triple(i, quote)) {
                i += 2;
                multi = false;
                quote = 0;
                before = c;
            }
            continue;
        }
        if (c == '\n') {
            ++line;
            comment = false;
            quote = 0;  // text past a line's end in a string counts as outside: refused, never missed
            before = '\n';
            key = true;
            continue;
        }
        if (comment) continue;
        if (quote != 0) {
            // An escape takes the next character, never the line's end.
            if (c == '\\' && quote == '"' && i + 1 < text.size() && text[i + 1] != '\n') {
                ++i;
            } else if (c == quote) {
                quote = 0;
                before = c;
            }
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) return line;
        if (c == ' ' || c == '\t' || c == '\r') continue;
        const bool opens = std::string("\n=[,{").find(before) != std::string::npos || (before == '.' && key);
        if (c == '#') {
            comment = true;
        } else if ((c == '"' || c == '\'') && opens) {
            quote = c;
            if (triple(i, c)) {
                multi = true;
                i += 2;
            }
        } else if (c == '=') {
            key = false;
        }
        before = c;
    }
    return 0;
}

std::string AsciiStandIn(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80) c = 'x';
    return text;
}
