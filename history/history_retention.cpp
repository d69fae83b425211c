#include "history_retention.h"

#include <string>

#include "tool_log.h"

namespace {

constexpr auto kPruneEvery = std::chrono::hours(1);

}  // namespace

bool HistoryRetention::Busy(Clock::time_point now) const {
    if (keep_seconds_ <= 0) return false;
    return phase_ != Phase::Idle || now >= next_prune_;
}

void HistoryRetention::Step(Clock::time_point now, long long epoch_now) {
    if (!Busy(now)) return;
    std::string error;
    if (phase_ == Phase::Idle) {
        phase_ = Phase::Pruning;
        before_ = epoch_now - keep_seconds_;
        rows_this_prune_ = 0;
    }
    if (phase_ == Phase::Pruning) {
        const int deleted = store_.PruneStep(before_, kRowsPerStep, error);
        if (deleted < 0) {
            Log(LogLevel::Error, "orvo-host: %s; the next prune in an hour", error.c_str());
            Finish(now);
            return;
        }
        rows_this_prune_ += deleted;
        rows_pruned_ += deleted;
        // A short batch was the last of the rows before the cut-off.
        if (deleted < kRowsPerStep) phase_ = rows_this_prune_ > 0 ? Phase::Vacuuming : Phase::Idle;
        if (phase_ == Phase::Idle) Finish(now);
        return;
    }
    const int left = store_.VacuumStep(kPagesPerStep, error);
    if (left < 0) Log(LogLevel::Error, "orvo-host: %s", error.c_str());
    if (left <= 0) {
        Log(LogLevel::Info, "history %s: %lld rows from before %s pruned (--keep-days %lld)",
            store_.path().c_str(), rows_this_prune_, IsoTimeWithOffset(before_).c_str(), keep_seconds_ / 86400);
        Finish(now);
    }
}

void HistoryRetention::Finish(Clock::time_point now) {
    phase_ = Phase::Idle;
    next_prune_ = now + kPruneEvery;
}
