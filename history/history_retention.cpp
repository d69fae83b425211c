#include "history_retention.h"

#include <algorithm>
#include <limits>
#include <string>

#include "tool_log.h"

namespace {

constexpr auto kPruneEvery = std::chrono::hours(1);
constexpr long long kCounted = 20000;
constexpr long long kDay = 86400;

}  // namespace

HistoryRetention::HistoryRetention(HistoryStore& store, int keep_days, long long epoch_now, Clock::time_point now)
    : store_(store), keep_seconds_(keep_days * kDay), anchor_epoch_(epoch_now), anchor_(now) {
    std::string error;
    if (const auto span = store_.Span({}, error)) anchor_epoch_ = std::min(epoch_now, span->second);
}

long long HistoryRetention::CutOff(Clock::time_point now, long long epoch_now) {
    // A wall clock more than a day ahead of the history's own time has
    // jumped (or orvo-host was stopped that long): a cut-off by it could
    // empty the file, so the history's time is taken instead.
    const long long elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - anchor_).count();
    const long long supported = anchor_epoch_ + elapsed + kDay;
    if (epoch_now <= supported) return epoch_now - keep_seconds_;
    Log(LogLevel::Warning,
        "orvo-host: history %s: the clock (%s) is %lld days ahead of the history's newest record and the time run "
        "since: it was set ahead, or orvo-host was stopped that long; pruned by the history's own time (%s)",
        store_.path().c_str(), IsoTimeWithOffset(epoch_now).c_str(), (epoch_now - supported) / kDay + 1,
        IsoTimeWithOffset(supported - kDay).c_str());
    return supported - kDay - keep_seconds_;
}

// A pass takes at most as many rows as it keeps: more would be a clock set
// ahead, or a --keep-days cut short, and goes over hours with a word each
// time. The rows before the cut-off are counted up to kCounted, and then
// those after it up to one more than that: each count in short pieces, a
// step's time at a time. True once the budget is known (or with `error`).
bool HistoryRetention::CountStep(Clock::time_point until, std::string& error) {
    const bool older = counting_older_;
    const long long most = older ? kCounted : older_ + 1;
    bool done = false;
    do done = store_.CountRecordsPiece(before_, older, most, kRowsPerBatch * 10, count_, error);
    while (!done && error.empty() && Clock::now() < until);
    if (!error.empty() || !done) return !error.empty();
    if (older) {
        older_ = count_.counted;
        count_ = {};
        counting_older_ = false;
        if (older_ > 0) return false;  // the newer rows next
        budget_ = 0;
        return true;
    }
    const long long newer = count_.counted;
    if (newer >= older_) {
        budget_ = std::numeric_limits<long long>::max();
        return true;
    }
    Log(LogLevel::Warning,
        "orvo-host: history %s: the cut-off %s would delete %s%lld records, more than the %lld it keeps; only %lld "
        "go in this pass, the rest an hour at a time (is the clock right?)",
        store_.path().c_str(), IsoTimeWithOffset(before_).c_str(), older_ < kCounted ? "" : "over ", older_, newer,
        newer);
    budget_ = newer;
    return true;
}

bool HistoryRetention::Busy(Clock::time_point now) const {
    if (keep_seconds_ <= 0) return false;
    return phase_ != Phase::Idle || now >= next_prune_;
}

void HistoryRetention::Step(Clock::time_point now, long long epoch_now) {
    if (!Busy(now)) return;
    std::string error;
    const auto until = Clock::now() + kStepTime;
    if (phase_ == Phase::Idle) {
        phase_ = Phase::Counting;
        before_ = CutOff(now, epoch_now);
        count_ = {};
        counting_older_ = true;
        rows_this_prune_ = 0;
    }
    if (phase_ == Phase::Counting) {
        if (!CountStep(until, error)) return;
        if (!error.empty()) {
            Log(LogLevel::Error, "orvo-host: %s; the next prune in an hour", error.c_str());
            Finish(now);
            return;
        }
        phase_ = budget_ > 0 ? Phase::Pruning : Phase::Idle;
        if (phase_ == Phase::Idle) Finish(now);
        return;
    }
    if (phase_ == Phase::Pruning) {
        do {
            const int batch = static_cast<int>(std::min<long long>(kRowsPerBatch, budget_));
            const int deleted = batch > 0 ? store_.PruneStep(before_, batch, error) : 0;
            if (deleted < 0) {
                Log(LogLevel::Error, "orvo-host: %s; the next prune in an hour", error.c_str());
                Finish(now);
                return;
            }
            rows_this_prune_ += deleted;
            rows_pruned_ += deleted;
            budget_ -= deleted;
            // A short batch was the last of the rows before the cut-off.
            if (deleted < kRowsPerBatch || budget_ <= 0) {
                phase_ = rows_this_prune_ > 0 ? Phase::Vacuuming : Phase::Idle;
                if (phase_ == Phase::Idle) Finish(now);
                return;
            }
        } while (Clock::now() < until);
        return;
    }
    int left = 0;
    do left = store_.VacuumStep(kPagesPerBatch, error);
    while (left > 0 && Clock::now() < until);
    if (left < 0) Log(LogLevel::Error, "orvo-host: %s", error.c_str());
    if (left <= 0) {
        // The deletes and the vacuum's moves reach the file, and the file
        // is cut to its pages, at the next checkpoint: one now.
        store_.RequestCheckpoint();
        Log(LogLevel::Info, "history %s: %lld rows from before %s pruned (--keep-days %lld)",
            store_.path().c_str(), rows_this_prune_, IsoTimeWithOffset(before_).c_str(), keep_seconds_ / 86400);
        Finish(now);
    }
}

void HistoryRetention::Finish(Clock::time_point now) {
    phase_ = Phase::Idle;
    next_prune_ = now + kPruneEvery;
}
