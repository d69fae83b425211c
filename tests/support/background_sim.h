#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "tool_commands.h"

namespace {

enum class SimulatedLineKind { Pty, Tcp };

// orvo-sim in the background with `args`, on a pseudo-terminal or a
// loopback TCP port, and the orvo-host options that reach it; empty when
// it did not start (its errors are in `unit`).
inline std::vector<std::string> StartSimulatedLine(SimulatedLineKind kind, std::vector<std::string> args,
                                                   std::unique_ptr<BackgroundProcess>& unit) {
    const bool tcp = kind == SimulatedLineKind::Tcp;
    args.insert(args.begin(), tcp ? "--tcp=127.0.0.1:0" : "--pty");
    unit = std::make_unique<BackgroundProcess>(SimCommand(args));
    const std::string& ready = unit->first_line();
    const std::size_t at = ready.find("127.0.0.1:");
    if (tcp) return at == std::string::npos ? std::vector<std::string>{} : std::vector<std::string>{"--tcp", ready.substr(at)};
    return ready.find("/dev/") == std::string::npos ? std::vector<std::string>{} : std::vector<std::string>{"--rtu", ready};
}

}  // namespace
