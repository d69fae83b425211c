/*
 * Answers a reload request between rounds by parsing the command line afresh, and ends the run
 * only if that succeeds.
 */
#include "outputs/service/reload_sink.h"

#include "config/host_options.h"
#include "polling/stop_signal.h"
#include "tool_log.h"

bool ReloadSink::Idle(IdleLine&, Clock::time_point, Clock::time_point) {
    if (ready_ || !ReloadAsked()) return false;
    // Cleared before the parse, so a refused reload is not tried again at every idle turn.
    ClearReloadAsked();
    // The parser takes writable pointers: they point into this copy, which must outlive them, and
    // argv_ stays as given.
    std::vector<std::string> words = argv_;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    HostOptions fresh;
    std::string error;
    if (!ParseHostOptions(static_cast<int>(words.size()), argv.data(), fresh, error)) {
        Log(LogLevel::Error, "orvo-host: reload refused, the running configuration is kept: %s", error.c_str());
        return false;
    }
    Log(LogLevel::Info, "orvo-host: reloading: %s is read again, and the rounds start again with it",
        fresh.config.empty() ? "the command line" : fresh.config.c_str());
    MarkReloading();
    service_.Reloading();
    ready_ = true;
    return false;
}
