#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "config/line_options.h"

// --simulate: the simulated units served by a child process on a new
// pseudo-terminal. `path` is the host's end of the line; the child is
// stopped with SIGTERM when the host is done, and dies with the host.
bool StartSimulatedChild(const LineOptions& options, const std::vector<int>& stations, pid_t& child, std::string& path, std::string& error);
