/*
 * Holds the unsent records of all units together to a bound by moving the units' marks forward;
 * the records themselves stay in the store. Both cuts made here and gaps found in the sequence go
 * through one method, which gathers them into two episodes, one for each reason. An episode is
 * logged when it opens and again, with its totals, after a step that dropped nothing.
 */
#include "outputs/mqtt/outbox_cut.h"

#include <algorithm>

#include "iso_time.h"
#include "tool_log.h"

namespace {

constexpr const char* kCut = "past the outbox's bound (mqtt-outbox-max)";
constexpr const char* kPruned = "pruned by the history's retention (keep-days) before the broker took them";

}  // namespace

// Moves the marks in `units` as well as the stored ones and returns how many were dropped. After
// 16 passes any excess left waits for a later call.
long long OutboxCut::Apply(HistoryStore& store, const std::vector<UnitMark>& units) {
    long long unsent = 0;
    for (const UnitMark& unit : units) unsent += std::max(0LL, store.LastSeq(unit.dev_id) - unit.mark->seq);
    long long dropped = 0;
    std::string error;
    // A few cuts a commit: once the bound is reached, each commit's new
    // records push out as many of the oldest.
    for (int pass = 0; unsent > most_ && pass < 16; ++pass) {
        const UnitMark* oldest = nullptr;
        long long oldest_epoch = 0;
        for (const UnitMark& unit : units) {
            if (store.LastSeq(unit.dev_id) <= unit.mark->seq) continue;
            const auto first = store.UnsentAt(unit.dev_id, 1, error);
            // The unit whose first unsent record is earliest is cut; a unit whose read gives
            // nothing is passed over.
            if (first && (oldest == nullptr || first->record.epoch < oldest_epoch)) {
                oldest = &unit;
                oldest_epoch = first->record.epoch;
            }
        }
        if (oldest == nullptr) break;
        const long long most_here = store.LastSeq(oldest->dev_id) - oldest->mark->seq;
        // With a bound of 100, 130 unsent and 20 of them this unit's, this pass drops 20 and the
        // next takes 10 from whichever unit is then oldest.
        const auto last = store.UnsentAt(oldest->dev_id, std::min(unsent - most_, most_here), error);
        if (!last) break;
        // Taken before the mark is overwritten, and from sequence numbers, as the total above is.
        const long long count = last->seq - oldest->mark->seq;
        *oldest->mark = HistoryStore::OutboxMark{last->seq, last->record.epoch, last->id};
        store.MarkSent(oldest->dev_id, *oldest->mark);
        unsent -= count;
        dropped += count;
        Dropped(kCut, oldest->dev_id, count, oldest_epoch, last->record.epoch);
    }
    if (!error.empty()) Log(LogLevel::Error, "mqtt: %s", error.c_str());
    return dropped;
}

// A mark at 40 and a first record at 45 give 4 missing, 41 to 44. Their own times are gone, so the
// mark's time starts the span.
long long OutboxCut::Hole(unsigned dev_id, const HistoryStore::OutboxMark& mark, const HistoryStore::OutboxRecord& first) {
    const long long missing = first.seq - mark.seq - 1;
    if (missing <= 0) return 0;
    Dropped(kPruned, dev_id, missing, mark.epoch, first.record.epoch);
    return missing;
}

void OutboxCut::Dropped(const char* why, unsigned dev_id, long long count, long long from, long long to) {
    // Compares addresses, not text: callers must pass one of the two constants themselves.
    Episode& episode = why == kCut ? cut_ : pruned_;
    if (episode.count == 0) {
        episode = Episode{why, 0, from, to};
        Log(LogLevel::Warning, "mqtt: records of dev id %u are dropped from the outbox unsent, %s; they stay in the "
            "history", dev_id, why);
    }
    episode.count += count;
    episode.from = std::min(episode.from, from);
    episode.to = std::max(episode.to, to);
    cut_this_step_ = true;
}

// Meant to follow each step's drops: a call after a drop only clears the flag, and the next call
// without one logs the totals.
void OutboxCut::EndEpisode() {
    if (cut_this_step_) {
        cut_this_step_ = false;
        return;
    }
    for (Episode* episode : {&cut_, &pruned_}) {
        if (episode->count == 0) continue;
        Log(LogLevel::Warning, "mqtt: %lld records from %s to %s were dropped from the outbox unsent, %s",
            episode->count, IsoTimeWithOffset(episode->from).c_str(), IsoTimeWithOffset(episode->to).c_str(),
            episode->why);
        *episode = Episode{};
    }
}
