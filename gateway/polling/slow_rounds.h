#pragma once

// A line whose rounds outlast --interval polls less often than asked, with
// no pause between rounds. An overrun is said once while it lasts, with its
// figure (and again when the round time has changed by more than twice
// since), and its end is said once the rounds keep within their interval
// again: a later overrun is then said anew, however like the first.
class SlowRounds {
public:
    // Rounds in a row within the interval that end an overrun: one round
    // that happens to be quick does not.
    static constexpr int kRoundsBack = 5;

    explicit SlowRounds(double interval_s) : interval_ms_(interval_s * 1000) {}
    // After each round, with the time it took.
    void Round(double ms);
    bool overrunning() const { return said_ms_ > 0; }

private:
    double interval_ms_;
    double said_ms_ = 0;  // the overrun said; 0 while none lasts
    int rounds_within_ = 0;
};
