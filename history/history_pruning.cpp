// The history's retention, as the store carries it out: rows older than a
// bound deleted a short batch at a time, and the freed pages given back.
#include "history_store.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "history_rows.h"

namespace {

// Rows older than the bound, by a range of the index per device: a batch
// costs the rows it deletes, not a scan of the table.
const char kPruneRecords[] = ORVO_HISTORY_DEVICES
    "DELETE FROM records WHERE (dev_id, epoch, id) IN (SELECT dev_id, epoch, id FROM records"
    " WHERE dev_id IN (SELECT d FROM devices) AND epoch < ?1 LIMIT ?2)";
// The limit sits in the subquery because SQLite's DELETE takes a LIMIT of its own only in builds
// with that option on. The oldest changes go first.
const char kPruneEvents[] =
    "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE epoch < ?1 ORDER BY epoch LIMIT ?2)";

// A piece of one device's count: its rows after the last one counted.
const char kOlderPiece[] =
    "SELECT epoch, id FROM records WHERE dev_id = ?1 AND epoch < ?2 AND (epoch, id) > (?3, ?4) ORDER BY epoch, id LIMIT ?5";
// The same piece from the bound upwards. A row exactly at the bound counts here and not as older,
// which matches the pruning: it deletes only what lies strictly before the bound.
const char kNewerPiece[] =
    "SELECT epoch, id FROM records WHERE dev_id = ?1 AND epoch >= ?2 AND (epoch, id) > (?3, ?4) ORDER BY epoch, id LIMIT ?5";

}  // namespace

// Counts at most `rows` rows a call and keeps its place in `count`, so the caller passes the same
// `count`, bound and side until it returns true: all devices counted, or `most` reached. False
// with `error` empty means call again; false with `error` set is a failure.
bool HistoryStore::CountRecordsPiece(long long before, bool older, long long most, int rows, RecordCount& count,
                                     std::string& error) {
    // Listed once per count: `count.device` is an index into this list and must keep its meaning
    // between calls.
    if (!count.listed) {
        if (!Devices(count.devices, error)) return false;
        count.listed = true;
    }
    Statement query;
    if (!query.Prepare(db_, older ? kOlderPiece : kNewerPiece)) {
        error = Failure("cannot count the records");
        return false;
    }
    int left = rows;
    while (left > 0 && count.counted < most && count.device < count.devices.size()) {
        sqlite3_reset(query);
        sqlite3_bind_int64(query, 1, count.devices[count.device]);
        sqlite3_bind_int64(query, 2, before);
        // A device not yet begun starts from the lowest pair, a begun one after its last row
        // counted.
        sqlite3_bind_int64(query, 3, count.in_device ? count.epoch : std::numeric_limits<long long>::min());
        sqlite3_bind_int64(query, 4, count.in_device ? count.id : std::numeric_limits<long long>::min());
        const long long limit = std::min<long long>(left, most - count.counted);
        sqlite3_bind_int64(query, 5, limit);
        int got = 0, step = SQLITE_ROW;
        while ((step = sqlite3_step(query)) == SQLITE_ROW) {
            count.epoch = sqlite3_column_int64(query, 0);
            count.id = sqlite3_column_int64(query, 1);
            count.in_device = true;
            ++got;
        }
        if (step != SQLITE_DONE) {
            error = Failure("cannot count the records");
            return false;
        }
        count.counted += got;
        left -= got;
        // A piece short of its limit was the end of this device's range.
        if (got < limit) {
            // With 500 rows to go and 300 in this device, 300 < 500 moves on to the next with 200
            // left. A range that ends exactly at the limit is found out by the next query, which
            // gets none.
            ++count.device;
            count.in_device = false;
        }
    }
    error.clear();
    return count.counted >= most || count.device >= count.devices.size();
}

// Deletes up to `batch` rows from each table, so the sum returned can reach twice that; 0 means
// nothing older is left. On -1 the records' batch may already have run.
int HistoryStore::PruneStep(long long before, int batch, std::string& error) {
    int deleted = 0;
    for (auto [statement, sql] : {std::pair<Statement*, const char*>{&statements_.prune_records, kPruneRecords},
                                  std::pair<Statement*, const char*>{&statements_.prune_events, kPruneEvents}}) {
        if (!has_events_ && sql == kPruneEvents) continue;
        if (!Prepare(*statement, sql, error)) return -1;
        sqlite3_reset(*statement);
        sqlite3_bind_int64(*statement, 1, before);
        sqlite3_bind_int(*statement, 2, batch);
        if (sqlite3_step(*statement) != SQLITE_DONE) {
            error = Failure("cannot prune");
            sqlite3_reset(*statement);
            return -1;
        }
        deleted += sqlite3_changes(db_);
        sqlite3_reset(*statement);
    }
    return deleted;
}

namespace {

long long PragmaNumber(sqlite3* db, const char* sql) {
    Statement query;
    long long value = -1;
    if (query.Prepare(db, sql) && sqlite3_step(query) == SQLITE_ROW)
        value = sqlite3_column_int64(query, 0);
    return value;
}

}  // namespace

// 2 is SQLite's incremental mode, the one in which incremental_vacuum has an effect.
bool HistoryStore::GivesPagesBack() { return PragmaNumber(db_, "PRAGMA auto_vacuum") == 2; }
long long HistoryStore::PageCount() { return PragmaNumber(db_, "PRAGMA page_count"); }
long long HistoryStore::FreePages() { return PragmaNumber(db_, "PRAGMA freelist_count"); }

// Returns the free pages still to give back, so a caller can repeat until 0. A file not in
// incremental mode, or a count that cannot be read, also gives 0 and ends such a loop.
int HistoryStore::VacuumStep(int pages, std::string& error) {
    if (!GivesPagesBack()) return 0;
    const std::string sql = "PRAGMA incremental_vacuum(" + std::to_string(pages) + ")";
    if (!Execute(sql.c_str(), error)) return -1;
    const long long left = FreePages();
    return left < 0 ? 0 : static_cast<int>(left);
}
