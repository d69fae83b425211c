#pragma once

#include <map>
#include <string>

// A request's query as a form sends it: `key=value` pairs split on '&',
// '+' for a space and %HH for a byte, in keys and values alike. The first
// of each key is kept; a key without '=' has an empty value. A '%' not
// followed by two hex digits stands for itself.
inline std::map<std::string, std::string> QueryArguments(const std::string& query) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    auto decode = [&](const std::string& part) {
        std::string out;
        for (std::size_t i = 0; i < part.size(); ++i) {
            const char c = part[i];
            if (c == '+') {
                out += ' ';
            } else if (c == '%' && i + 2 < part.size() && hex(part[i + 1]) >= 0 && hex(part[i + 2]) >= 0) {
                out += static_cast<char>(hex(part[i + 1]) * 16 + hex(part[i + 2]));
                i += 2;
            } else {
                out += c;
            }
        }
        return out;
    };
    std::map<std::string, std::string> arguments;
    std::size_t begin = 0;
    while (begin <= query.size()) {
        std::size_t end = query.find('&', begin);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(begin, end - begin);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            arguments.emplace(decode(pair.substr(0, equals)),
                              equals == std::string::npos ? std::string() : decode(pair.substr(equals + 1)));
        }
        begin = end + 1;
    }
    return arguments;
}
