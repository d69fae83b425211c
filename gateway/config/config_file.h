#pragma once

#include <string>
#include <vector>

#include "config/unit_settings.h"

// orvo-host's configuration file, TOML: each key a long option of the
// command line by the same name, and the line's units as an array of
// tables ([[unit]] with station, dev_id and name).

// One option as the file gives it, its value as the command line would
// spell it; `line` is where it stands in the file.
struct ConfigSetting {
    std::string key;
    std::string value;
    bool flag = false;  // an option without a value (`rs485 = true`)
    int line = 0;
};

struct ConfigUnit {
    int station = 0;
    bool has_dev_id = false;
    unsigned dev_id = 0;
    std::string name;
    UnitSettings settings;
    int line = 0;
};

struct ConfigFile {
    std::vector<ConfigSetting> settings;
    std::vector<ConfigUnit> units;
    int units_line = 0;  // the first [[unit]]
};

// Reads and checks `path`; false with `error` ("PATH:LINE: key: why") for a
// file that cannot be read or parsed, an unknown key, a wrong type or a
// value out of range. The values' own checks against the options' ranges
// are the command line's.
bool ReadConfigFile(const std::string& path, ConfigFile& file, std::string& error);

// `text` as a TOML basic string, quoted and escaped.
std::string TomlString(const std::string& text);
