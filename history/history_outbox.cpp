// The history as the broker's outbox: each unit's sequence of records, the
// mark of how far a broker has taken them, and the reads of what it has
// not. The marks ride in the cache rows, which every commit writes anyway,
// so that keeping them costs the flash no page of its own.
#include "history_store.h"

#include <climits>
#include <string>

#include <sqlite3.h>

#include "history_rows.h"

namespace {

const char kUnsent[] =
    "SELECT dev_id, type_id, station, epoch, utc_offset, record, id, seq FROM records"
    " WHERE dev_id = ?1 AND (epoch, id) > (?2, ?3) AND seq > ?4 ORDER BY epoch, id LIMIT ?5";
const char kUnsentAt[] =
    "SELECT dev_id, type_id, station, epoch, utc_offset, record, id, seq FROM records"
    " WHERE dev_id = ?1 AND (epoch, id) > (?2, ?3) AND seq > ?4 ORDER BY epoch, id LIMIT 1 OFFSET ?5";
const char kMark[] = "UPDATE cache SET seq = ?2, sent_seq = ?3, sent_epoch = ?4, sent_id = ?5 WHERE dev_id = ?1";

// Before every row: a unit that has none yet.
constexpr long long kBeforeAll = LLONG_MIN;

}  // namespace

HistoryStore::UnitSequence& HistoryStore::Sequence(unsigned dev_id) {
    for (UnitSequence& unit : sequences_)
        if (unit.dev_id == dev_id) return unit;
    UnitSequence unit;
    unit.dev_id = dev_id;
    unit.last_epoch = kBeforeAll;
    sequences_.push_back(unit);
    return sequences_.back();
}

const HistoryStore::UnitSequence* HistoryStore::FindSequence(unsigned dev_id) const {
    for (const UnitSequence& unit : sequences_)
        if (unit.dev_id == dev_id) return &unit;
    return nullptr;
}

void HistoryStore::Placed(UnitSequence& unit, long long epoch, long long id) {
    ++unit.last_seq;
    const bool before_newest = unit.has_rows && (epoch < unit.last_epoch || (epoch == unit.last_epoch && id < unit.last_id));
    if (before_newest) {
        // The clock went back: this record sits among rows already taken.
        // The mark moves to just before it, so that it is not passed over;
        // the rows after it that were taken are skipped by their seq.
        unit.rewound = true;
        if (unit.sent && (epoch < unit.sent->epoch || (epoch == unit.sent->epoch && id <= unit.sent->id))) {
            unit.sent->epoch = epoch;
            unit.sent->id = id - 1;
            unit.sent_waiting = marks_waiting_ = true;
        }
    } else {
        unit.last_epoch = epoch;
        unit.last_id = id;
    }
    unit.has_rows = true;
}

// Each unit's last seq and mark from its cache row, and its newest row's
// place: a cache row that a failed commit did not write leaves the newest
// row to tell.
bool HistoryStore::LoadSequences(std::string& error) {
    sequences_.clear();
    marks_waiting_ = false;
    Statement cache;
    if (!cache.Prepare(db_, "SELECT dev_id, seq, sent_seq, sent_epoch, sent_id FROM cache")) {
        error = Failure("cannot read the cache");
        return false;
    }
    int step;
    while ((step = sqlite3_step(cache)) == SQLITE_ROW) {
        UnitSequence& unit = Sequence(static_cast<unsigned>(sqlite3_column_int64(cache, 0)));
        unit.last_seq = sqlite3_column_int64(cache, 1);
        if (sqlite3_column_type(cache, 2) != SQLITE_NULL)
            unit.sent = OutboxMark{sqlite3_column_int64(cache, 2), sqlite3_column_int64(cache, 3),
                                   sqlite3_column_int64(cache, 4)};
    }
    if (step != SQLITE_DONE) {
        error = Failure("cannot read the cache");
        return false;
    }
    cache.Finalize();
    std::vector<unsigned> devices;
    if (!Devices(devices, error)) return false;
    Statement newest;
    if (!newest.Prepare(db_, "SELECT epoch, id, seq FROM records WHERE dev_id = ? ORDER BY epoch DESC, id DESC LIMIT 1")) {
        error = Failure("cannot read the records");
        return false;
    }
    for (const unsigned device : devices) {
        sqlite3_reset(newest);
        sqlite3_bind_int64(newest, 1, device);
        if (sqlite3_step(newest) != SQLITE_ROW) continue;
        UnitSequence& unit = Sequence(device);
        unit.has_rows = true;
        unit.last_epoch = sqlite3_column_int64(newest, 0);
        unit.last_id = sqlite3_column_int64(newest, 1);
        unit.last_seq = std::max(unit.last_seq, sqlite3_column_int64(newest, 2));
    }
    return true;
}

// The marks of units whose cache row this commit does not write.
bool HistoryStore::StoreMarks(std::string& error) {
    if (!marks_waiting_) return true;
    for (UnitSequence& unit : sequences_) {
        if (!unit.sent_waiting || !unit.sent) continue;
        if (!Prepare(outbox_statements_.mark, kMark, error)) return false;
        sqlite3_stmt* mark = outbox_statements_.mark;
        sqlite3_reset(mark);
        sqlite3_bind_int64(mark, 1, unit.dev_id);
        sqlite3_bind_int64(mark, 2, unit.last_seq);
        sqlite3_bind_int64(mark, 3, unit.sent->seq);
        sqlite3_bind_int64(mark, 4, unit.sent->epoch);
        sqlite3_bind_int64(mark, 5, unit.sent->id);
        const bool done = sqlite3_step(mark) == SQLITE_DONE;
        sqlite3_reset(mark);
        if (!done) {
            error = Failure("cannot store the outbox's mark of dev id " + std::to_string(unit.dev_id));
            return false;
        }
    }
    return true;
}

HistoryStore::OutboxMark HistoryStore::SentMark(unsigned dev_id) {
    UnitSequence& unit = Sequence(dev_id);
    if (!unit.sent) {
        unit.sent = OutboxMark{unit.last_seq, unit.last_epoch, unit.last_id};
        unit.sent_waiting = marks_waiting_ = true;
    }
    return *unit.sent;
}

long long HistoryStore::LastSeq(unsigned dev_id) const {
    const UnitSequence* unit = FindSequence(dev_id);
    return unit != nullptr ? unit->last_seq : 0;
}

void HistoryStore::MarkSent(unsigned dev_id, const OutboxMark& mark) {
    UnitSequence& unit = Sequence(dev_id);
    unit.sent = mark;
    unit.sent_waiting = marks_waiting_ = true;
}

bool HistoryStore::TakeRewound(unsigned dev_id) {
    UnitSequence& unit = Sequence(dev_id);
    const bool rewound = unit.rewound;
    unit.rewound = false;
    return rewound;
}

namespace {

void OutboxRow(sqlite3_stmt* row, HistoryStore::OutboxRecord& out) {
    RecordRow(row, 0, out.record);
    out.id = sqlite3_column_int64(row, 6);
    out.seq = sqlite3_column_int64(row, 7);
}

}  // namespace

int HistoryStore::Unsent(unsigned dev_id, const OutboxMark& after, long long after_seq, int most,
                         std::vector<OutboxRecord>& records, std::string& error) {
    if (!Prepare(outbox_statements_.unsent, kUnsent, error)) return -1;
    sqlite3_stmt* query = outbox_statements_.unsent;
    sqlite3_reset(query);
    sqlite3_bind_int64(query, 1, dev_id);
    sqlite3_bind_int64(query, 2, after.epoch);
    sqlite3_bind_int64(query, 3, after.id);
    sqlite3_bind_int64(query, 4, after_seq);
    sqlite3_bind_int(query, 5, most);
    int step, count = 0;
    while ((step = sqlite3_step(query)) == SQLITE_ROW) {
        if (static_cast<std::size_t>(count) == records.size()) records.emplace_back();
        OutboxRow(query, records[static_cast<std::size_t>(count++)]);
    }
    sqlite3_reset(query);  // its read of the file ends here
    if (step == SQLITE_DONE) return count;
    error = Failure("cannot read the outbox of dev id " + std::to_string(dev_id));
    return -1;
}

std::optional<HistoryStore::OutboxRecord> HistoryStore::UnsentAt(unsigned dev_id, long long skip, std::string& error) {
    const OutboxMark mark = SentMark(dev_id);
    if (!Prepare(outbox_statements_.unsent_at, kUnsentAt, error)) return std::nullopt;
    sqlite3_stmt* query = outbox_statements_.unsent_at;
    sqlite3_reset(query);
    sqlite3_bind_int64(query, 1, dev_id);
    sqlite3_bind_int64(query, 2, mark.epoch);
    sqlite3_bind_int64(query, 3, mark.id);
    sqlite3_bind_int64(query, 4, mark.seq);
    sqlite3_bind_int64(query, 5, skip - 1);
    std::optional<OutboxRecord> found;
    const int step = sqlite3_step(query);
    if (step == SQLITE_ROW) {
        found.emplace();
        OutboxRow(query, *found);
    } else if (step != SQLITE_DONE) {
        error = Failure("cannot read the outbox of dev id " + std::to_string(dev_id));
    }
    sqlite3_reset(query);
    return found;
}
