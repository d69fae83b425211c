#pragma once

#include <string>

#include <json/value.h>

#include "host_options.h"

// A command as the driver takes it: the DeviceIoControl code and its input.
struct CommandInput {
    int code = 0;
    std::string input;
};

// The command of `options` for the driver, checked before anything is sent
// to the unit; false with `error` naming the accepted form. `settings` gives
// the run mode the pulse ids are checked against.
bool BuildCommandInput(const HostOptions& options, const Json::Value& settings,
                       CommandInput& command, std::string& error);

// The signal ids of the driver's table, by command, with the run modes that
// accept each: part of the --help text.
std::string SignalIdHelp();
