#pragma once

#include <cstdio>
#include <thread>

// The driver writes its diagnostic lines ("rvSize is 0", "SPModbus get
// error") to the process's standard output, which is this tool's report.
// They are taken off it: dropped before they are formatted (no write a
// round), unless the log shows detail, and then written to standard
// error, on the journal as detail ("<7>").
class DriverLines {
public:
    DriverLines(bool show, bool journal);
    ~DriverLines();
    DriverLines(const DriverLines&) = delete;
    DriverLines& operator=(const DriverLines&) = delete;

    // Where the report goes: the standard output the tool was given.
    std::FILE* report() const { return report_; }

private:
    void Relay(int from);

    std::FILE* report_ = stdout;
    std::thread relay_;
};
