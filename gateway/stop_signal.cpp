/*
 * Turns SIGINT and SIGTERM into a flag that loops poll through a pointer, and ignores SIGPIPE so a
 * closed pipe surfaces as a write error.
 */
#include "stop_signal.h"

#include <signal.h>

namespace {

volatile std::sig_atomic_t stop_asked = 0;
void OnStop(int) { stop_asked = 1; }

}  // namespace

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

const volatile std::sig_atomic_t* StopFlag() { return &stop_asked; }
