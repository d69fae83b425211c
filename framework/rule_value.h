#pragma once

#include <string>

#include "framework_api.h"

// One threshold rule of the host's batch evaluation. Devices only collect
// these for the host; they never look inside.
struct TAVO_API rule_value {
    int rule_id = 0;
    std::string signal_name;
    std::string signal_label;
    float limit = 0.0f;
    std::string alarm_text;
    std::string restore_text;
    int level = 0;
};
