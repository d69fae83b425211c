#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <json/reader.h>
#include <json/value.h>

// Command documents are flat objects of a few short members. Anything larger
// or nested deeper is refused before the command reader runs: that reader
// recurses once per level and would exhaust a small host thread's stack
// (192 KB on the gateway) long before its own limit. A level is one value
// inside another; the root is level 1, so {"a":1} is two levels deep.
constexpr int kMaxCommandTextBytes = 4096;
constexpr int kMaxCommandNesting = 8;

// A reader of the command grammar (that of a default Json::Reader) that
// throws at the first level deeper than kMaxCommandNesting.
std::unique_ptr<Json::CharReader> BoundedCommandReader();

// Reads command documents. The readers are made at the first command and
// kept (a device that is never commanded pays nothing for them); they serve
// one command text at a time, since a device's commands may come from
// several host threads.
class CommandReader {
public:
    CommandReader() = default;
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;

    // Parses the `size` bytes at `text` as one JSON document into `root`.
    // False for text that is not JSON, too long, nested too deep, or that
    // makes the reader throw.
    bool Parse(const char* text, int size, Json::Value& root);

private:
    bool WithinNesting(const char* text, int size);

    struct Readers {
        std::unique_ptr<Json::CharReader> bounded = BoundedCommandReader();
        Json::Reader reader;  // default-constructed; parse starts afresh each time
    };

    std::mutex lock_;
    std::unique_ptr<Readers> readers_;
};

// The same with readers of its own, for a caller without a device.
bool ParseCommandDocument(const char* text, int size, Json::Value& root);

// The text form of a member: a string as it is, a number in decimal, a
// boolean as true/false. Nothing for a missing or null member, nor for an
// array or an object, which have no text form.
std::optional<std::string> MemberText(const Json::Value& object, const char* key);

// The register value of a set point given in whole units: the text read like
// atoi, times ten (the register holds tenths), low 16 bits. Nothing when the
// integer part does not fit an int, where atoi would be undefined.
std::optional<std::uint16_t> SetPointRegisterValue(const std::string& text);

// The same for a member of the command document. A JSON number counts by
// its value, whole units with the fraction dropped, and is refused when that
// does not fit an int; its decimal text would turn 1e+20 into 1.
std::optional<std::uint16_t> SetPointRegisterValue(const Json::Value& object, const char* key);
