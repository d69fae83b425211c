#pragma once

#include <string>

#include <systemd/sd-daemon.h>

// libsystemd's notification calls, loaded only under a service manager
// (NOTIFY_SOCKET set): a run from the shell, and every history command,
// maps neither it nor the six libraries it brings.
struct SystemdLibrary {
    decltype(&::sd_notify) sd_notify = nullptr;
    decltype(&::sd_watchdog_enabled) sd_watchdog_enabled = nullptr;
};

// The library with both calls found; nullptr with `error` when it cannot be
// loaded. Loaded once, and kept for the life of the process.
const SystemdLibrary* LoadSystemd(std::string& error);
