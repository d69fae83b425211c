#include "outputs/history/history_sink.h"

#include "iso_time.h"

namespace {

// A change of health as the history keeps it.
StoredEvent ChangeEvent(const GatewayUnit& unit, const HealthChange& change, long long epoch) {
    StoredEvent event;
    event.dev_id = unit.dev_id;
    event.station = unit.station;
    event.epoch = epoch;
    event.time = IsoTimeWithOffset(epoch);
    event.state = HealthStateName(change.to);
    event.previous = HealthStateName(change.from);
    event.failed_rounds = change.failed_rounds;
    event.cause = change.to == HealthState::Online ? "" : unit.last_failure;
    return event;
}

// A step runs while the wait is long enough that it cannot delay the round.
constexpr std::chrono::milliseconds kRoomForAStep{60};

}  // namespace

HistorySink::HistorySink(HistoryStore& store, const HistoryOptions& options)
    : store_(store), commits_(&store, options.commit_interval, tally_) {
    if (options.keep_days > 0) retention_.emplace(store, options.keep_days, EpochNow(), Clock::now());
}

void HistorySink::UnitDone(const UnitRound& unit, Clock::time_point) {
    if (unit.change) store_.AddEvent(ChangeEvent(*unit.unit, *unit.change, unit.change_epoch));
    if (unit.completed()) commits_.Kept(unit.round);
}

// "stored": by the commit that carried the round, or kept for the next.
std::optional<Storage> HistorySink::Store(const RoundEnd& round) {
    const Storage stored = commits_.AfterRound(round.now);
    stepped_since_round_ = false;
    if (round.line_lost) return std::nullopt;
    for (const UnitRound& unit : round.units)
        if (unit.completed()) ++tally_.attempts;
    return stored;
}

bool HistorySink::Idle(IdleLine&, Clock::time_point now, Clock::time_point until) {
    if (!retention_ || !retention_->Busy(now)) return false;
    if (stepped_since_round_ && until - now <= kRoomForAStep) return false;
    retention_->Step(now, EpochNow());
    stepped_since_round_ = true;
    return true;
}

// A prune under way steps on after the next round; the next one is due
// within the hour.
void HistorySink::WaitOn(IdleWait& wait, Clock::time_point now) {
    if (!retention_ || retention_->Busy(now)) return;
    if (const auto next = retention_->NextPrune()) wait.By(*next);
}

void HistorySink::Finished() { commits_.Final(); }
