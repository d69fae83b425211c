#pragma once

#include <chrono>

#include "history_store.h"

// Keeps a history to its last `keep_days` days: at most once an hour the
// rows before that go, a batch at a time, and then the freed pages go back
// to the file system (a file made with incremental auto-vacuum). Each Step
// is one short transaction, so the poll loop runs them between rounds and
// a round never waits long for one.
class HistoryRetention {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRowsPerStep = 500;
    static constexpr int kPagesPerStep = 256;

    HistoryRetention(HistoryStore& store, int keep_days) : store_(store), keep_seconds_(keep_days * 86400LL) {}

    // Whether a step has work at `now`: a prune due, or one under way.
    bool Busy(Clock::time_point now) const;
    // One step; `epoch_now` is the wall clock the cut-off is counted from.
    void Step(Clock::time_point now, long long epoch_now);

    long long rows_pruned() const { return rows_pruned_; }  // in all, since the start

private:
    enum class Phase { Idle, Pruning, Vacuuming };
    void Finish(Clock::time_point now);

    HistoryStore& store_;
    long long keep_seconds_;
    Phase phase_ = Phase::Idle;
    Clock::time_point next_prune_{};  // the first is due at once
    long long before_ = 0;            // the cut-off of the prune under way
    long long rows_this_prune_ = 0;
    long long rows_pruned_ = 0;
};
