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
// comment; 0 when none. TOML allows none there, and the TOML library's
// reading of one (after a bad token, say) can reach a branch it marks
// unreachable: such a file is refused before the library sees it. A quote
// opens a string only where one may begin (a key or a dotted key's part,
// or after '=', '[', ',' or '{'), as the library reads it.
int NonAsciiOutsideQuotesAt(const std::string& text) {
    int line = 1;
    char quote = 0, before = '\n';  // the last character outside strings, past blanks
    bool comment = false, key = true;  // before the line's '=': a dotted key may quote its parts
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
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
            if (c == '\\' && quote == '"') {
                ++i;
            } else if (c == quote) {
                quote = 0;
                before = c;
            }
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) return line;
        if (c == ' ' || c == '\t' || c == '\r') continue;
        if (c == '#') comment = true;
        else if ((c == '"' || c == '\'') && (std::string("\n=[,{").find(before) != std::string::npos ||
                                             (before == '.' && key)))
            quote = c;
        else if (c == '=')
            key = false;
        before = c;
    }
    return 0;
}
