#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Runs tools of the project as separate processes, as a person or a script
// would, with every wait bounded.
struct ProcessResult {
    int exit_status = -1;  // -1: killed after the time limit
    std::string out;
    std::string err;
};

// Runs argv to completion, at most `limit_seconds`.
ProcessResult RunProcess(const std::vector<std::string>& argv, int limit_seconds = 30);

// A server started in the background; it is ready once it has printed its
// first line. Stopped (by pid) when this object goes.
class BackgroundProcess {
public:
    // With `hold_output`, the rest of its standard output is kept unread
    // until this object goes: a reader that stalls, not one that leaves.
    explicit BackgroundProcess(const std::vector<std::string>& argv, bool hold_output = false);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    const std::string& first_line() const { return first_line_; }
    pid_t pid() const { return pid_; }
    // Ctrl-C, as a person would give it (or another signal); the exit
    // status once it has ended, -1 if it has not within `limit_seconds`.
    int Interrupt(int signal_number = 2, int limit_seconds = 5);
    // What it has written to standard error so far.
    std::string Errors() const;
    // The same once they hold `text`, or once `limit_seconds` have passed:
    // for a line said just after an answer a test already has.
    std::string ErrorsOnceSaid(const std::string& text, int limit_seconds = 10) const;

private:
    pid_t pid_ = -1;
    std::string first_line_;
    std::string err_path_;
    int held_output_ = -1;
};
