#include "polling/stop_signal.h"

#include <signal.h>

#include "polling/loop_wake.h"

namespace {

volatile std::sig_atomic_t stop_asked = 0;
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t reload_asked = 0;
bool reloading = false;

void OnStop(int number) {
    stop_signal = number;
    stop_asked = 1;
    WakeTheLoop();
}

void OnReload(int) {
    reload_asked = 1;
    WakeTheLoop();
}

}  // namespace

void CatchStopSignals(bool reload_on_hangup) {
    MakeLoopWake();
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A terminal that goes away (an ssh session dropped) stops the tool as
    // SIGTERM does: what waits in memory is written, and the summary said.
    // A service has no terminal: its SIGHUP is the manager's reload.
    struct sigaction hangup = action;
    if (reload_on_hangup) hangup.sa_handler = OnReload;
    sigaction(SIGHUP, &hangup, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A history past the file-size limit fails its write with EFBIG, which
    // is reported like a full disk, instead of killing the tool unseen.
    signal(SIGXFSZ, SIG_IGN);
}

const volatile std::sig_atomic_t* StopFlag() { return &stop_asked; }

int StopSignal() { return stop_signal; }
bool ReloadAsked() { return reload_asked != 0; }
void ClearReloadAsked() { reload_asked = 0; }
void MarkReloading() { reloading = true; }
bool Reloading() { return reloading; }
