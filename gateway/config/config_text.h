#pragma once

#include <string>

#include "config/host_options.h"

// The options in effect as a configuration file (--print-config): every
// key with its value, defaults included, and the units as [[unit]]
// tables. Read back with --config, it gives the same options.
std::string ConfigText(const HostOptions& options);
