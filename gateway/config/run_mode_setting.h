#pragma once

#include <exception>

#include <json/value.h>

#include "run_mode.h"

// The run mode every part of the gateway takes from the device settings,
// read here alone: the driver's own reading of "appSetting"/"b_mode", 1
// when they name none. A "b_mode" the driver cannot read (an array, an
// object, a number past an int) is refused when the settings are read
// (ParseSettings), so that none reaches a part that would read it its own way.
inline int RunModeSetting(const Json::Value& settings) {
    try {
        return RunModeFromSettings(settings).value_or(1);
    } catch (const std::exception&) {
        return 1;  // refused at the start: never here
    }
}
