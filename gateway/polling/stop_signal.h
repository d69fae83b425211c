#pragma once

#include <csignal>

// Ctrl-C, SIGTERM and SIGHUP end the tool within one wait: every wait of
// the line and of the rounds watches this flag. Under a service manager
// (`reload_on_hangup`), SIGHUP asks for a reload instead: the service's
// configuration read again, which is what `systemctl reload` sends.
void CatchStopSignals(bool reload_on_hangup);  // also ignores SIGPIPE: a reader gone away is a failed write
const volatile std::sig_atomic_t* StopFlag();
inline bool StopAsked() { return *StopFlag() != 0; }
// The signal that asked for the stop (SIGINT, SIGTERM or SIGHUP), 0 before one.
int StopSignal();

// A reload asked for (SIGHUP under a service manager), not yet taken up.
bool ReloadAsked();
void ClearReloadAsked();
// The run ends to start again with its configuration read anew: the
// outputs end as for a stop, but say no goodbye the next start would undo.
void MarkReloading();
bool Reloading();
