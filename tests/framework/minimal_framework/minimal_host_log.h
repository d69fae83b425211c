#pragma once

// What the minimal framework's host side saw of the one device a test
// drives: every call, in order, in the words the other host's log uses,
// and the records handed over. Not part of the device interface: a test
// reads it, the plug-in never sees it.
#include <cstdint>
#include <string>
#include <vector>

struct MinimalHostLog {
    std::vector<std::string> calls;
    std::vector<std::vector<std::uint8_t>> published;
    std::vector<std::vector<std::uint8_t>> saved;
};

MinimalHostLog& MinimalHost();
