#pragma once

#include <chrono>
#include <vector>

#include <poll.h>

// The loop's one wait between rounds: until the next round is due, or
// until something it must answer comes in. The outputs name what they
// wait on (their sockets, and when their next step is due); the other
// threads (the broker's, the status page's) and the signals wake it
// through one descriptor. An idle gateway so wakes once a round.
class IdleWait {
public:
    using Clock = std::chrono::steady_clock;
    explicit IdleWait(Clock::time_point until) : until_(until) {}

    void Watch(int fd, short events) {
        if (fd >= 0) fds_.push_back(pollfd{fd, events, 0});
    }
    // Wake by `when` at the latest.
    void By(Clock::time_point when) {
        if (when < until_) until_ = when;
    }
    Clock::time_point until() const { return until_; }

    // Sleeps until a watched descriptor is ready, the loop is woken, or
    // `until()`.
    void Sleep();

private:
    Clock::time_point until_;
    std::vector<pollfd> fds_;
};

// Wakes the loop's wait from any thread or a signal handler: what the
// wait's outputs look for next has come in (a command, a stop, a reload).
void WakeTheLoop();
// Made before the first signal can come: the signal handlers write to it.
void MakeLoopWake();
