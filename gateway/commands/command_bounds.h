#pragma once

#include <string>

#include "config/command_input.h"
#include "config/unit_settings.h"

// Whether the command for the driver would put a set point register of the
// unit at `station` outside its bounds, whichever command carries it: a set
// point by its signal id (310), a write of one register (206) or of several
// (210). True when it stays within them or writes no set point; false with
// the refusal set-temp or set-humi gives. `run_mode` finds the signal ids.
bool WithinSetPointBounds(const CommandInput& input, int station, const UnitSettings& site, int run_mode,
                          std::string& error);
