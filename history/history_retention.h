#pragma once

#include <chrono>
#include <optional>

#include "history_store.h"

// Keeps a history to its last `keep_days` days: at most once an hour the
// rows before that go, a small batch at a time, and then the freed pages go
// back to the file system (a file made with incremental auto-vacuum). Each
// Step takes batches until kStepTime has passed, so the poll loop runs them
// between rounds and a round never waits long for one, however slow the
// flash or busy the machine.
class HistoryRetention {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kStepTime = std::chrono::milliseconds(5);
    static constexpr int kRowsPerBatch = 100;
    static constexpr int kPagesPerBatch = 64;

    // `epoch_now` is the wall clock at the start, `now` the steady one.
    HistoryRetention(HistoryStore& store, int keep_days, long long epoch_now, Clock::time_point now);

    // Whether a step has work at `now`: a prune due, or one under way.
    bool Busy(Clock::time_point now) const;
    // When the next prune is due, while none is under way and one will be.
    std::optional<Clock::time_point> NextPrune() const {
        if (keep_seconds_ <= 0 || phase_ != Phase::Idle) return std::nullopt;
        return next_prune_;
    }
    // One step; `epoch_now` is the wall clock the cut-off is counted from.
    void Step(Clock::time_point now, long long epoch_now);

    long long rows_pruned() const { return rows_pruned_; }  // in all, since the start

private:
    enum class Phase { Idle, Counting, Pruning, Vacuuming };
    void Finish(Clock::time_point now);
    // The cut-off of a new prune, by the wall clock where the history's own
    // time supports it; and how many rows it may take.
    long long CutOff(Clock::time_point now, long long epoch_now);
    bool CountStep(Clock::time_point until, std::string& error);

    HistoryStore& store_;
    long long keep_seconds_;
    Phase phase_ = Phase::Idle;
    Clock::time_point next_prune_{};  // the first is due at once
    long long before_ = 0;            // the cut-off of the prune under way
    long long budget_ = 0;            // rows it may still delete
    HistoryStore::RecordCount count_;  // the count under way
    bool counting_older_ = true;      // the rows before the cut-off, then those after it
    long long older_ = 0;             // rows before the cut-off, as far as counted
    // The history's own clock: its newest record at the start (or the wall
    // clock, for an empty one), advanced by the steady clock since.
    long long anchor_epoch_ = 0;
    Clock::time_point anchor_{};
    long long rows_this_prune_ = 0;
    long long rows_pruned_ = 0;
};
