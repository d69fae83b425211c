#pragma once

#include <optional>

#include "config/history_options.h"
#include "history_retention.h"
#include "history_store.h"
#include "outputs/history/history_commits.h"
#include "polling/round_sink.h"

// The history as an output of the rounds: each completed unit's record
// kept for the next commit, each change of health stored with its round,
// the commits every --commit-interval, and the retention's short steps
// while the loop waits. It says whether a round's records are stored.
class HistorySink : public RoundSink {
public:
    HistorySink(HistoryStore& store, const HistoryOptions& options);

    void UnitDone(const UnitRound& unit, Clock::time_point now) override;
    std::optional<Storage> Store(const RoundEnd& round) override;
    void RoundEnded(const RoundEnd&) override {}
    bool Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) override;
    void WaitOn(IdleWait& wait, Clock::time_point now) override;
    void Finished() override;
    std::optional<StoreTally> Stored() const override { return tally_; }

private:
    HistoryStore& store_;
    StoreTally tally_;
    HistoryCommits commits_;
    std::optional<HistoryRetention> retention_;
    bool stepped_since_round_ = true;  // a prune moves on after every round, wait or no wait
};
