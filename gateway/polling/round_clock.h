#pragma once

#include <algorithm>
#include <chrono>

// When each round is due: the first's start plus k intervals, as absolute
// time points, so that a window of 60 s holds 60 s / interval rounds
// whatever each round costs (a wait measured from each round's end would
// lose a round's cost every round). A round that overruns its slot makes
// the next start at once, and the schedule goes on from there rather than
// catching up with a burst.
class RoundClock {
public:
    using Clock = std::chrono::steady_clock;

    RoundClock(Clock::duration interval, Clock::time_point first) : interval_(interval), due_(first) {}

    // The next round's start, once the one before has ended at `now`; never
    // sooner than `at_least` (a lost line's retry).
    Clock::time_point Next(Clock::time_point now, Clock::time_point at_least = {}) {
        due_ += interval_;
        due_ = std::max({due_, now, at_least});
        return due_;
    }

private:
    Clock::duration interval_;
    Clock::time_point due_;
};
