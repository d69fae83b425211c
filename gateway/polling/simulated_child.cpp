#include "polling/simulated_child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pseudo_terminal.h"
#include "simulator.h"

bool StartSimulatedChild(const LineOptions& options, const std::vector<int>& stations, pid_t& child, std::string& path, std::string& error) {
    PseudoTerminal pty;
    if (!pty.Open(error)) return false;
    std::fflush(nullptr);
    // The child must not run the host's handlers, not even for a signal that
    // comes before it has dropped them: hold the signals across the fork.
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &before);
    child = fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        const SimulatedLineSettings line{options.baud, options.parity, options.data_bits, options.stop_bits};
        _exit(ServeSimulatedUnits(line, stations, pty.master));
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (child < 0) {
        error = std::string("cannot start the simulated unit: ") + std::strerror(errno);
        pty.Close();
        return false;
    }
    path = pty.slave_path;
    close(pty.master);  // the child serves it; it also holds the line open
    close(pty.held_slave);
    return true;
}
