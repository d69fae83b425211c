// orvo-sim: a simulated fresh-air unit on a Modbus line, for bringing the
// driver up without hardware and for the end-to-end tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "number_text.h"
#include "pseudo_terminal.h"
#include "simulated_unit.h"

namespace {

const char kUsage[] =
    "usage: orvo-sim (--pty | --tcp HOST:PORT) [--unit N] [--steady]\n"
    "                [--fault none|silent|exception|late|other-station|wrong-echo]\n"
    "                [--fault-after N] [--fault-count N] [--late-ms MS]\n"
    "                [--idle-timeout S]   (TCP: drop a master silent for S seconds; 0: never; default 60)\n";

// Prints the reason and then the whole usage text to standard error, and returns 2 so that main
// can hand the result straight back as the exit status.
int UsageError(const std::string& why) {
    std::fprintf(stderr, "orvo-sim: %s\n%s", why.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    SimulationOptions options;
    bool pty = false;
    std::string tcp;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches none of the branches that ask for
        // has_value, so a trailing "--unit" ends up reported as an unexpected argument.
        const bool has_value = i + 1 < argc;
        if (arg == "--pty") {
            pty = true;
        } else if (arg == "--steady") {
            options.steady = true;
        } else if (arg == "--tcp" && has_value) {
            tcp = argv[++i];
        } else if (arg == "--unit" && has_value) {
            // The ++i consumes the value, so the loop does not take it for an option on its next
            // pass.
            if (!ParseNumber(argv[++i], 1, 247, options.station))
                return UsageError("--unit takes a station address from 1 to 247");
        } else if (arg == "--fault" && has_value) {
            if (!ParseFault(argv[++i], options.fault)) return UsageError("unknown fault");
        } else if (arg == "--fault-after" && has_value) {
            if (!ParseNumber(argv[++i], 0, 1000000000, options.fault_after)) return UsageError("bad --fault-after");
        } else if (arg == "--fault-count" && has_value) {
            if (!ParseNumber(argv[++i], 0, 1000000000, options.fault_count)) return UsageError("bad --fault-count");
        } else if (arg == "--late-ms" && has_value) {
            if (!ParseNumber(argv[++i], 0, 1000000000, options.late_ms)) return UsageError("bad --late-ms");
        } else if (arg == "--idle-timeout" && has_value) {
            if (!ParseNumber(argv[++i], 0, 86400, options.idle_timeout_s)) return UsageError("bad --idle-timeout");
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return UsageError("unexpected argument " + arg);
        }
    }
    // The two sides are equal when both options were given (true, true) or neither was (false,
    // false). An empty --tcp value counts as not given.
    if (pty == !tcp.empty()) return UsageError("give exactly one of --pty and --tcp");

    SimulatedUnit unit(options);
    if (pty) {
        PseudoTerminal line;
        std::string error;
        if (!line.Open(error)) {
            std::fprintf(stderr, "orvo-sim: %s\n", error.c_str());
            return 2;
        }
        // The path must be flushed before ServeRtu takes over: standard output is fully buffered
        // on a pipe, and a script waiting there for the path would not see it.
        std::printf("%s\n", line.slave_path.c_str());
        std::fflush(stdout);
        return unit.ServeRtu(line.master);
    }
    // Splitting at the last colon leaves earlier ones to the host: "::1:1502" gives host "::1" and
    // port 1502. "HOST:" is refused, because ParseNumber takes no empty text.
    const auto colon = tcp.rfind(':');
    int port = 0;
    if (colon == std::string::npos || !ParseNumber(tcp.substr(colon + 1), 0, 65535, port))
        return UsageError("--tcp takes HOST:PORT");
    return unit.ServeTcp(tcp.substr(0, colon), port);
}
