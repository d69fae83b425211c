#include "command_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

#include <json/reader.h>

namespace {

// Deepest nesting of arrays and objects, brackets inside strings ignored.
int NestingDepth(const char* text, int size) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (int i = 0; i < size; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest) deepest = depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

bool ParseCommandDocument(const char* text, int size, Json::Value& root) {
    if (text == nullptr || size < 0 || size > kMaxCommandTextBytes) return false;
    if (NestingDepth(text, size) > kMaxCommandNesting) return false;
    try {
        Json::Reader reader;
        return reader.parse(text, text + size, root, true);
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> MemberText(const Json::Value& object, const char* key) {
    const Json::Value& member = object[key];
    if (member.isNull() || member.isArray() || member.isObject()) return std::nullopt;
    try {
        return member.asString();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::uint16_t> SetPointRegisterValue(const std::string& text) {
    errno = 0;
    const long long whole = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || whole < INT_MIN || whole > INT_MAX) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(whole * 10) & 0xFFFFu);
}
