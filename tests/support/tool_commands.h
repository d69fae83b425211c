#pragma once

// The project's tools as the tests start them: the built ones, or those the
// environment names. A tool of the gateway's build runs through the
// emulator: ORVO_HOST_RUNNER and ORVO_SIM_RUNNER name it for each tool,
// ORVO_TOOL_RUNNER for both; a test program of the gateway's build has its
// own tools' emulator built in (ORVO_TOOLS_EMULATOR), since the emulator
// does not follow an exec by itself.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

namespace {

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
    return named != nullptr && *named != '\0' ? named : built;
}

#ifndef ORVO_TOOLS_EMULATOR
#define ORVO_TOOLS_EMULATOR ""
#endif

inline std::vector<std::string> Words(const char* text) {
    std::vector<std::string> words;
    std::istringstream split(text != nullptr ? text : "");
    for (std::string word; split >> word;) words.push_back(word);
    return words;
}

// The emulator a tool runs under: the one its variable names, else
// ORVO_TOOL_RUNNER, else this build's own.
inline std::vector<std::string> Runner(const char* variable) {
    for (const char* name : {variable, "ORVO_TOOL_RUNNER"}) {
        const char* runner = name != nullptr ? std::getenv(name) : nullptr;
        if (runner != nullptr) return Words(runner);
    }
    return Words(ORVO_TOOLS_EMULATOR);
}

inline std::vector<std::string> Command(const char* variable, const char* built,
                                        std::vector<std::string> args,
                                        const char* runner = nullptr) {
    std::vector<std::string> argv = Runner(runner);
    argv.push_back(Tool(variable, built));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

inline std::vector<std::string> HostCommand(std::vector<std::string> args) {
    args.insert(args.begin(), {"--plugin", Tool("ORVO_PLUGIN", ORVO_PLUGIN_PATH)});
    return Command("ORVO_HOST", ORVO_HOST_PATH, args, "ORVO_HOST_RUNNER");
}

inline std::vector<std::string> SimCommand(std::vector<std::string> args) {
    return Command("ORVO_SIM", ORVO_SIM_PATH, args, "ORVO_SIM_RUNNER");
}

// The host of the other build, for what one build writes and the other
// reads (ORVO_OTHER_HOST, ORVO_OTHER_PLUGIN, ORVO_OTHER_RUNNER); this
// build's own when none is named.
inline std::vector<std::string> OtherHostCommand(std::vector<std::string> args) {
    args.insert(args.begin(), {"--plugin", Tool("ORVO_OTHER_PLUGIN", ORVO_PLUGIN_PATH)});
    std::vector<std::string> argv =
        std::getenv("ORVO_OTHER_HOST") != nullptr ? Words(std::getenv("ORVO_OTHER_RUNNER"))
                                                  : Words(ORVO_TOOLS_EMULATOR);
    argv.push_back(Tool("ORVO_OTHER_HOST", ORVO_HOST_PATH));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// `argv` of HostCommand, run as nobody (uid and gid 65534, no groups). A
// checkout may lie where nobody cannot read (Debian makes /root 0700), so
// the host, its plug-in and the framework are copied to `dir` first, made
// readable by all, and the host finds the framework there.
inline std::vector<std::string> AsNobody(std::vector<std::string> argv, const std::string& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    auto copied = [&](const std::string& path) {
        const std::string to = dir + "/" + fs::path(path).filename().string();
        fs::copy_file(path, to, fs::copy_options::overwrite_existing);
        chmod(to.c_str(), 0755);
        return to;
    };
    const std::string host = Tool("ORVO_HOST", ORVO_HOST_PATH);
    // The framework the host runs on lies beside its plug-in in a build
    // tree: that of the host's own build, which may be another
    // architecture than this test's.
    std::string framework;
#ifdef ORVO_FRAMEWORK_PATH
    framework = ORVO_FRAMEWORK_PATH;
#endif
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (argv[i] == host) {
            argv[i] = copied(host);
        } else if (argv[i] == "--plugin" && i + 1 < argv.size()) {
            const fs::path beside = fs::path(argv[i + 1]).parent_path() / "libtavoframework.so";
            if (fs::exists(beside)) framework = beside.string();
            argv[i + 1] = copied(argv[i + 1]);
        }
    }
    if (!framework.empty()) copied(framework);
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                               "LD_LIBRARY_PATH=" + dir});
    return argv;
}

}  // namespace
