#pragma once

#include <string>

// What a polling run offers as a service: the control socket that takes
// commands, and the watchdog's patience.
struct ServiceOptions {
    std::string control_socket;  // --control-socket PATH: a polling run takes commands there
    double watchdog_grace = -1;  // seconds without a completed round before the watchdog stops; < 0: the default
};
