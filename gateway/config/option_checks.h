#pragma once

#include <string>

#include "host_options.h"

// What the options of the line and the file say together: one id or one per
// unit (a single one becomes the first of consecutive ids), the history
// command's needs, the formats each command takes; false with `error` set
// at the first that cannot be.
bool CheckOptionCombination(HostOptions& o, std::string& error);
