#pragma once

#include <string>
#include <vector>

#include "history_store.h"

// The outbox's bounds: past `most` unsent records the oldest are dropped
// (their marks moved past them, the records themselves kept in the
// history), and records the history's retention pruned before the broker
// took them are found by the hole they leave in the sequence. Each is
// counted; an episode of dropping is said when it begins and, with how
// many and from when to when, when it ends.
class OutboxCut {
public:
    explicit OutboxCut(long long most) : most_(most) {}

    struct UnitMark {
        unsigned dev_id;
        HistoryStore::OutboxMark* mark;  // moved on past what is dropped
    };
    // Drops the oldest until at most `most` are unsent; the count dropped.
    long long Apply(HistoryStore& store, const std::vector<UnitMark>& units);
    // A read of the unit's unsent records found `first` after `mark`: a
    // hole in the sequence is records pruned unsent, counted here.
    long long Hole(unsigned dev_id, const HistoryStore::OutboxMark& mark, const HistoryStore::OutboxRecord& first);
    // The episode ends (nothing cut in a commit, or the run ends): said once.
    void EndEpisode();

private:
    void Dropped(const char* why, unsigned dev_id, long long count, long long from, long long to);

    long long most_;
    struct Episode {
        const char* why = nullptr;
        long long count = 0;
        long long from = 0, to = 0;  // epochs
    };
    Episode cut_, pruned_;
    bool cut_this_step_ = false;
};
