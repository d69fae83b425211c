#pragma once

#include <chrono>

#include "history_store.h"
#include "polling/round_sink.h"

// When the history's kept records are written: every --commit-interval
// (the flash of a gateway wears with every page written, and a commit
// writes a few pages however few its rows), or after every round with 0.
// What is kept is written before the run ends, by a stop too, and early
// once a thousand records wait. A commit that fails is said with the
// rounds it loses.
class HistoryCommits {
public:
    HistoryCommits(HistoryStore* store, double interval_s, StoreTally& tally);
    // A unit's round completed with the history open: its record waits
    // for the next commit.
    void Kept(int round);
    // After a round: commits when the interval has passed since the last
    // one. The round's records are then stored or lost with that commit;
    // otherwise they are kept for the next, and nothing is known yet.
    Storage AfterRound(std::chrono::steady_clock::time_point now);
    // At the end of the run: whatever is kept.
    void Final();

private:
    bool Commit(std::chrono::steady_clock::time_point now);

    HistoryStore* store_;
    std::chrono::steady_clock::duration interval_;
    StoreTally& tally_;
    std::chrono::steady_clock::time_point last_commit_;
    int kept_rounds_ = 0;  // completed unit rounds whose records wait
    int first_kept_ = 0, last_kept_ = 0;  // the rounds they are of
    bool said_not_writing_ = false;
};
