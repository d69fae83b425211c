#pragma once

#include <csignal>

// Ctrl-C, SIGTERM and SIGHUP end the tool within one wait: every wait of
// the line and of the rounds watches this flag.
void CatchStopSignals();  // also ignores SIGPIPE: a reader gone away is a failed write
const volatile std::sig_atomic_t* StopFlag();
inline bool StopAsked() { return *StopFlag() != 0; }
// The signal that asked for the stop (SIGINT, SIGTERM or SIGHUP), 0 before one.
int StopSignal();
