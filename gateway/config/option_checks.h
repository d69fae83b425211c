#pragma once

#include <string>

#include "config/host_options.h"

// A single --dev-id for several units becomes the first of consecutive
// ids, one per unit; false with `error` when they would pass the largest.
bool ExpandDevIds(HostOptions& o, std::string& error);

// What the options of the line and the file say together: one id per
// unit, the history command's needs, the formats each command takes; false
// with `error` set at the first that cannot be. It changes nothing.
bool CheckOptionCombination(const HostOptions& o, std::string& error);
