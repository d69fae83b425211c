#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

// JSON that comes from outside the process (the broker, the control
// socket, the settings a user gives) is read here and nowhere else: within
// a size and a depth, and every fault of the library, thrown or not, a
// refusal with its reason on one line.
struct JsonBounds {
    std::size_t most_bytes;
    int most_depth;  // 1: a flat list or object; each level of nesting one more
    bool reject_duplicate_keys = false;
};

inline bool ReadOutsideJson(const std::string& text, const JsonBounds& bounds, Json::Value& value,
                            std::string& why) {
    if (text.size() > bounds.most_bytes) {
        why = "larger than " + std::to_string(bounds.most_bytes) + " bytes";
        return false;
    }
    Json::CharReaderBuilder builder;
    // The library counts the document itself as a level.
    builder["stackLimit"] = bounds.most_depth + 1;
    builder["rejectDupKeys"] = bounds.reject_duplicate_keys;
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string error;
    bool read = false;
    try {
        read = reader->parse(text.data(), text.data() + text.size(), &value, &error);
    } catch (const std::exception&) {
        error = "nested deeper than " + std::to_string(bounds.most_depth) + " levels";
    }
    if (read) return true;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    for (char& c : error)
        if (c == '\n') c = ' ';
    why = error.empty() ? "not JSON" : error;
    return false;
}
