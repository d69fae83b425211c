#pragma once

#include <chrono>
#include <optional>

// How a unit stands, judged from its rounds alone:
//   Online   its last round completed
//   Failing  1 to N-1 consecutive rounds failed; still asked every round
//   Offline  N consecutive rounds failed; asked again only after a back-off
enum class HealthState { Online, Failing, Offline };

// "online", "failing", "offline": the names every output uses.
const char* HealthStateName(HealthState state);

struct HealthPolicy {
    int offline_after = 3;  // consecutive failed rounds that make a unit offline
    // The wait before the first try of an offline unit, doubled after each
    // failed try up to `retry_max`. In time, not rounds, so that it means
    // the same at any poll interval.
    std::chrono::milliseconds first_retry{1000};
    std::chrono::milliseconds retry_max{300000};
};

// A change of state, as the log and the history tell it.
struct HealthChange {
    HealthState from;
    HealthState to;
    int failed_rounds;  // consecutive, up to this round (0 when it completed)
    std::chrono::steady_clock::duration since_left_online;  // when back online: how long it was not
};

// One unit's health, driven by the results of its rounds at the times the
// caller gives: it has no clock of its own. It also keeps the unit's tally
// for the summary.
class UnitHealth {
public:
    using Clock = std::chrono::steady_clock;

    explicit UnitHealth(const HealthPolicy& policy = {}) : policy_(policy) {}

    // Whether the unit is asked in a round that starts at `now`: always,
    // unless it is offline and its next try has not come.
    bool Due(Clock::time_point now) const { return state_ != HealthState::Offline || now >= next_try_; }
    // The unit's round, asked at `now`, completed or failed; the change of
    // state it made, if any.
    std::optional<HealthChange> RoundDone(Clock::time_point now, bool completed);
    // The line came back after it was lost: offline units are tried at
    // once, with the back-off from its start.
    void LineBack(Clock::time_point now);

    HealthState state() const { return state_; }
    int failed_rounds() const { return failed_; }  // consecutive
    int offline_after() const { return policy_.offline_after; }
    Clock::time_point next_try() const { return next_try_; }
    Clock::duration backoff() const { return backoff_; }
    // When it was last online: the end of the first of its failed rounds.
    Clock::time_point left_online() const { return left_online_; }

    int asked() const { return asked_; }
    int completed() const { return completed_; }
    int transitions() const { return transitions_; }
    // Time spent offline in all, up to `now`.
    Clock::duration OfflineTime(Clock::time_point now) const;

private:
    HealthState Judged() const;

    HealthPolicy policy_;
    HealthState state_ = HealthState::Online;
    int failed_ = 0;
    Clock::duration backoff_{0};
    Clock::time_point next_try_{};
    Clock::time_point left_online_{};
    Clock::time_point offline_since_{};
    Clock::duration offline_before_{0};  // in earlier spells
    int asked_ = 0, completed_ = 0, transitions_ = 0;
};
