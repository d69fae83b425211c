#pragma once

#include <cmath>
#include <cstdlib>
#include <climits>
#include <optional>
#include <string>

#include <json/value.h>

// The run mode a device's settings ask for under "appSetting"/"b_mode", if
// they name one. The value is read as text and converted like atof, then
// truncated toward zero; a text whose number does not fit an int names no
// mode (converting it would be undefined). A "b_mode" that is an array or an
// object makes the JSON library throw, and that reaches the caller.
inline std::optional<int> RunModeFromSettings(const Json::Value& settings) {
    if (!settings.isObject()) return std::nullopt;
    const Json::Value& app = settings["appSetting"];
    if (app.isNull() || !app.isObject()) return std::nullopt;
    const Json::Value& mode = app["b_mode"];
    if (mode.isNull()) return std::nullopt;
    const double number = std::atof(mode.asString().c_str());
    if (!std::isfinite(number) || number <= static_cast<double>(INT_MIN) - 1.0 ||
        number >= static_cast<double>(INT_MAX) + 1.0)
        return std::nullopt;
    return static_cast<int>(number);
}
