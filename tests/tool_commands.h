/*
 * Builds the argument vectors with which tests start the tools: the runner's words first, then the
 * program, then its arguments. HostCommand and SimCommand both go through Command, which joins
 * what Runner and Tool find. The environment is read on each call, so a variable changed between
 * calls affects the next command.
 */
#pragma once

// The project's tools as the tests start them: the built ones, or those the
// environment names (the gateway's build, run through an emulator given in
// ORVO_TOOL_RUNNER).
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

namespace {

// Only text ended by a newline counts: "a\nb" gives just "a", so a half-written last line is left
// out.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

inline Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

inline std::string Tool(const char* variable, const char* built) {
    const char* named = std::getenv(variable);
    // A variable set to an empty string counts as unset.
    return named != nullptr && *named != '\0' ? named : built;
}

// Splits at white space and knows no quotes, so a path with a space becomes two words. Unset gives
// no words, and the tool itself is then argv[0].
inline std::vector<std::string> Runner() {
    std::vector<std::string> words;
    const char* runner = std::getenv("ORVO_TOOL_RUNNER");
    std::istringstream split(runner != nullptr ? runner : "");
    for (std::string word; split >> word;) words.push_back(word);
    return words;
}

inline std::vector<std::string> Command(const char* variable, const char* built,
                                 std::vector<std::string> args) {
    std::vector<std::string> argv = Runner();
    argv.push_back(Tool(variable, built));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

inline std::vector<std::string> HostCommand(std::vector<std::string> args) {
    args.insert(args.begin(), {"--plugin", Tool("ORVO_PLUGIN", ORVO_PLUGIN_PATH)});
    return Command("ORVO_HOST", ORVO_HOST_PATH, args);
}

inline std::vector<std::string> SimCommand(std::vector<std::string> args) {
    return Command("ORVO_SIM", ORVO_SIM_PATH, args);
}

}  // namespace
