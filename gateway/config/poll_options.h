#pragma once

#include <cstddef>
#include <string>

// Settings are small; a larger text (or a file that never ends, such as
// /dev/zero) is refused rather than read without end.
constexpr std::size_t kMostSettingsBytes = 1 << 20;

// How the rounds go: the driver that runs them, its settings, and their
// pace and count, and when a unit that does not answer is offline.
struct PollOptions {
    std::string plugin;  // empty: the default places
    std::string settings = R"({"appSetting":{"b_mode":"1"}})";
    int rounds = 1;            // 0: no end
    double interval = 1.0;     // seconds from one round's start to the next
    int offline_after = 3;     // consecutive failed rounds that make a unit offline
    double retry_max = 300;    // seconds: the longest wait between tries of an offline unit
};
