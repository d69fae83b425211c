#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "config/host_options.h"
#include "config/unit_settings.h"

// A command as the driver takes it: the DeviceIoControl code and its input.
struct CommandInput {
    int code = 0;
    std::string input;
};

// A command by name, with its arguments, as it was typed or sent.
struct CommandWords {
    std::string name;
    std::vector<std::string> args;
};

// The command for the driver, checked before anything is sent to the unit
// at `station`, whose set point bounds `site` gives; false with `error`
// naming the accepted form. `settings` gives the run mode the pulse ids are
// checked against. The arguments' count is checked before (CheckCommandArity).
bool BuildCommandInput(const CommandWords& words, int station, const UnitSettings& site, const Json::Value& settings,
                       CommandInput& command, std::string& error);
// The same for the command of `options`, for its first unit.
bool BuildCommandInput(const HostOptions& options, const Json::Value& settings,
                       CommandInput& command, std::string& error);

// Whether a set point of `tenths` is within the bounds of the unit at
// `station` (`temperature`, or humidity); false with the refusal set-temp
// or set-humi gives, whichever command carries the value (`as_given`: the
// value as typed, for the refusal; empty: from the tenths).
bool SetPointWithinBounds(bool temperature, long long tenths, int station, const UnitSettings& site,
                          std::string& error, const std::string& as_given = "");

// The signal ids of the driver's table, by command, with the run modes that
// accept each: part of the --help text.
std::string SignalIdHelp();
