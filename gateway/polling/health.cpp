/*
 * Turns the results of a unit's rounds into its state. RoundDone updates the count of consecutive
 * failures and the back-off first, then Judged derives the state from that count alone, and the
 * change is reported against the state before.
 */
#include "polling/health.h"

#include <algorithm>

const char* HealthStateName(HealthState state) {
    switch (state) {
        case HealthState::Online: return "online";
        case HealthState::Failing: return "failing";
        case HealthState::Offline: return "offline";
    }
    return "";
}

HealthState UnitHealth::Judged() const {
    if (failed_ == 0) return HealthState::Online;
    return failed_ >= policy_.offline_after ? HealthState::Offline : HealthState::Failing;
}

std::optional<HealthChange> UnitHealth::RoundDone(Clock::time_point now, bool completed) {
    ++asked_;
    const HealthState before = state_;
    if (completed) {
        ++completed_;
        failed_ = 0;
        backoff_ = Clock::duration(0);
    } else {
        // Set by the first failure of a run only, so the time since then covers the whole run.
        if (failed_ == 0) left_online_ = now;
        ++failed_;
        // Each failed try of an offline unit doubles the wait for the next.
        backoff_ = before == HealthState::Offline
                       ? std::min<Clock::duration>(backoff_ * 2, policy_.retry_max)
                       : std::min<Clock::duration>(policy_.first_retry, policy_.retry_max);
        // With the default policy the third failure makes the unit offline with a wait of 1 s;
        // further failures wait 2 s, 4 s, 8 s, up to 300 s.
        next_try_ = now + backoff_;
    }
    state_ = Judged();
    if (state_ == before) return std::nullopt;
    ++transitions_;
    if (state_ == HealthState::Offline) offline_since_ = now;
    if (before == HealthState::Offline) offline_before_ += now - offline_since_;
    return HealthChange{before, state_, failed_, completed ? now - left_online_ : Clock::duration(0)};
}

void UnitHealth::LineBack(Clock::time_point now) {
    // The failure count stays, so the unit remains offline until a round completes.
    if (state_ != HealthState::Offline) return;
    backoff_ = std::min<Clock::duration>(policy_.first_retry, policy_.retry_max);
    next_try_ = now;
}

UnitHealth::Clock::duration UnitHealth::OfflineTime(Clock::time_point now) const {
    return offline_before_ + (state_ == HealthState::Offline ? now - offline_since_ : Clock::duration(0));
}
