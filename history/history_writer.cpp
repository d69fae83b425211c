// The history's writer: the one writer's claim on the file, and the
// records, the cache and the health changes kept in memory and written
// together at each commit.
#include "history_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "history_rows.h"
#include "history_sql.h"
#include "iso_time.h"
#include "tool_log.h"

namespace {

// The id a record was given at a second the unit already had rows of: the
// highest there.
const char kPlacedId[] = "SELECT max(id) FROM records WHERE dev_id = ?1 AND epoch = ?2";
const char kAddEvent[] =
    "INSERT INTO events (dev_id, station, time, epoch, state, previous, failed_rounds, cause)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

using history_sql::kAddRecord;
using history_sql::kKeepCache;

// Only one orvo-host writes a history: a second on the same file would
// interleave its rounds with the first's and lose some. The claim is a BSD
// lock on the file, which SQLite's own locks do not see; readers take none.
bool HistoryStore::Claim(std::string& error) {
    claim_fd_.Reset(open(path_.c_str(), O_RDWR | O_CLOEXEC));
    if (claim_fd_.valid() && flock(claim_fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    error = errno == EWOULDBLOCK ? "history " + path_ + " is being written by another orvo-host; a history takes one writer"
                                 : "history " + path_ + ": " + std::strerror(errno);
    return false;
}

bool HistoryStore::FindNextId(std::string& error) {
    std::vector<unsigned> devices;
    if (!Devices(devices, error)) return false;
    Statement query;
    if (!query.Prepare(db_, "SELECT max(id) FROM records WHERE dev_id = ?1 AND"
                           " epoch = (SELECT max(epoch) FROM records WHERE dev_id = ?1)")) {
        error = Failure("cannot read the records");
        return false;
    }
    for (const unsigned device : devices) {
        sqlite3_reset(query);
        sqlite3_bind_int64(query, 1, device);
        if (sqlite3_step(query) == SQLITE_ROW) next_id_ = std::max(next_id_, sqlite3_column_int64(query, 0) + 1);
    }
    return true;
}

// The rows kept since the last commit in one short transaction, between
// rounds: the write lock is never held across the line's waits.
bool HistoryStore::Commit(std::string& error) {
    if (pending_records_.empty() && !cache_waiting_ && pending_events_.empty() && !marks_waiting_) return true;
    if (abandoned_) return Abandoned(error);
    if (FileGone() && !TakeUpThePath(error)) return false;
    // The sequences as they were: a commit that fails gives its records'
    // numbers back, so that the next record takes the first of them.
    for (UnitSequence& unit : sequences_) unit.before = {unit.last_seq, unit.last_epoch, unit.last_id, unit.has_rows};
    bool stored = Run(statements_.begin, "BEGIN IMMEDIATE", error);
    for (const PendingRecord& record : pending_records_) stored = stored && StorePending(record, error);
    for (PendingCache& entry : pending_cache_) {
        if (entry.waiting) stored = stored && StoreCache(entry.record, error);
        entry.waiting = false;
    }
    cache_waiting_ = false;
    stored = stored && StoreMarks(error);
    for (const StoredEvent& event : pending_events_) stored = stored && StoreEvent(event, error);
    // Cleared, not freed: the next interval fills the same room.
    pending_records_.clear();
    pending_events_.clear();
    if (stored && Run(statements_.commit, "COMMIT", error)) {
        for (UnitSequence& unit : sequences_) unit.sent_waiting = false;
        marks_waiting_ = false;
        return true;
    }
    std::string ignored;
    Run(statements_.rollback, "ROLLBACK", ignored);
    for (UnitSequence& unit : sequences_) {
        unit.last_seq = unit.before.seq;
        unit.last_epoch = unit.before.epoch;
        unit.last_id = unit.before.id;
        unit.has_rows = unit.before.has_rows;
    }
    return false;
}

bool HistoryStore::StoreCache(const StoredRecord& record, std::string& error) {
    if (!Prepare(statements_.keep, kKeepCache, error)) return false;
    sqlite3_reset(statements_.keep);
    sqlite3_bind_int64(statements_.keep, 1, record.dev_id);
    sqlite3_bind_int(statements_.keep, 2, record.type_id);
    sqlite3_bind_int(statements_.keep, 3, record.station);
    // The cache's time is text, made here once per commit, in the room of
    // the last one.
    if (record.time.empty()) IsoTimeAt(record.epoch, record.utc_offset, cache_time_);
    else cache_time_.assign(record.time);
    sqlite3_bind_text(statements_.keep, 4, cache_time_.data(), static_cast<int>(cache_time_.size()), SQLITE_STATIC);
    sqlite3_bind_int64(statements_.keep, 5, record.epoch);
    sqlite3_bind_blob(statements_.keep, 6, record.bytes.data(), static_cast<int>(record.bytes.size()), SQLITE_STATIC);
    UnitSequence& unit = Sequence(record.dev_id);
    sqlite3_bind_int64(statements_.keep, 7, unit.last_seq);
    for (int column = 8; column <= 10; ++column) sqlite3_bind_null(statements_.keep, column);
    if (unit.sent) {
        sqlite3_bind_int64(statements_.keep, 8, unit.sent->seq);
        sqlite3_bind_int64(statements_.keep, 9, unit.sent->epoch);
        sqlite3_bind_int64(statements_.keep, 10, unit.sent->id);
    }
    const bool done = sqlite3_step(statements_.keep) == SQLITE_DONE;
    if (!done) error = Failure("cannot store the record of dev id " + std::to_string(record.dev_id));
    // Reset at once: a statement left stepped keeps its read of the file.
    sqlite3_reset(statements_.keep);
    return done;
}

bool HistoryStore::AddRecord(const StoredRecord& record) {
    PendingRecord kept{record.dev_id, record.type_id, record.station, record.epoch, record.utc_offset, {}};
    if (record.bytes.size() != sizeof kept.bytes) {
        Log(LogLevel::Error, "orvo-host: history %s: a record of %zu bytes from dev id %u is not stored (a record is %zu)",
            path_.c_str(), record.bytes.size(), record.dev_id, sizeof kept.bytes);
        return false;
    }
    std::memcpy(kept.bytes, record.bytes.data(), sizeof kept.bytes);
    pending_records_.push_back(kept);
    return true;
}

bool HistoryStore::StorePending(const PendingRecord& record, std::string& error) {
    if (!Prepare(statements_.add, kAddRecord, error)) return false;
    sqlite3_reset(statements_.add);
    sqlite3_bind_int64(statements_.add, 1, record.dev_id);
    sqlite3_bind_int(statements_.add, 2, record.type_id);
    sqlite3_bind_int(statements_.add, 3, record.station);
    sqlite3_bind_int64(statements_.add, 4, record.epoch);
    sqlite3_bind_int(statements_.add, 5, record.utc_offset);
    sqlite3_bind_blob(statements_.add, 6, record.bytes, sizeof record.bytes, SQLITE_STATIC);
    const long long given = next_id_++;
    sqlite3_bind_int64(statements_.add, 7, given);
    UnitSequence& unit = Sequence(record.dev_id);
    sqlite3_bind_int64(statements_.add, 8, unit.last_seq + 1);
    const bool done = sqlite3_step(statements_.add) == SQLITE_DONE;
    // Reset at once: a statement left stepped keeps its read of the file.
    sqlite3_reset(statements_.add);
    if (!done) {
        error = Failure("cannot store the record of dev id " + std::to_string(record.dev_id));
        return false;
    }
    // Past the unit's newest second the id is the one given; at or before
    // it (the clock set back) the statement may have gone past it.
    long long id = given;
    if (unit.has_rows && record.epoch <= unit.last_epoch) {
        if (!Prepare(statements_.placed_id, kPlacedId, error)) return false;
        sqlite3_reset(statements_.placed_id);
        sqlite3_bind_int64(statements_.placed_id, 1, record.dev_id);
        sqlite3_bind_int64(statements_.placed_id, 2, record.epoch);
        if (sqlite3_step(statements_.placed_id) == SQLITE_ROW) id = sqlite3_column_int64(statements_.placed_id, 0);
        sqlite3_reset(statements_.placed_id);
    }
    Placed(unit, record.epoch, id);
    return true;
}

void HistoryStore::AddEvent(const StoredEvent& event) { pending_events_.push_back(event); }

bool HistoryStore::StoreEvent(const StoredEvent& event, std::string& error) {
    if (!Prepare(statements_.add_event, kAddEvent, error)) return false;
    sqlite3_reset(statements_.add_event);
    sqlite3_bind_int64(statements_.add_event, 1, event.dev_id);
    sqlite3_bind_int(statements_.add_event, 2, event.station);
    sqlite3_bind_text(statements_.add_event, 3, event.time.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statements_.add_event, 4, event.epoch);
    sqlite3_bind_text(statements_.add_event, 5, event.state.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statements_.add_event, 6, event.previous.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statements_.add_event, 7, event.failed_rounds);
    sqlite3_bind_text(statements_.add_event, 8, event.cause.c_str(), -1, SQLITE_TRANSIENT);
    const bool done = sqlite3_step(statements_.add_event) == SQLITE_DONE;
    if (!done) error = Failure("cannot store the health change of dev id " + std::to_string(event.dev_id));
    // Reset at once: a statement left stepped keeps its read of the file.
    sqlite3_reset(statements_.add_event);
    return done;
}

// The cache holds each device's newest record: one row per device per
// commit, however many rounds the commit takes.
void HistoryStore::KeepCache(const StoredRecord& record) {
    cache_waiting_ = true;
    for (PendingCache& entry : pending_cache_)
        if (entry.record.dev_id == record.dev_id) {
            entry.record = record;  // into the room the entry holds
            entry.waiting = true;
            return;
        }
    pending_cache_.push_back({record, true});
}

bool HistoryStore::FileGone() const {
    if (!claim_fd_.valid()) return false;
    struct stat held {}, named {};
    if (fstat(claim_fd_.get(), &held) != 0) return false;
    if (held.st_nlink == 0) return true;
    return stat(path_.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev;
}

namespace {

// Moves `path` aside while SQLite closes the old file, which removes its
// log by name: a file at that name that is not the old file's own is kept.
class KeptAside {
public:
    KeptAside(const std::string& path, const std::optional<FileIdentity>& own) : path_(path) {
        const std::optional<FileIdentity> there = IdentityOf(path);
        if (there && !(own && *there == *own) && rename(path.c_str(), (path + ".orvo-kept").c_str()) == 0)
            kept_ = true;
    }
    ~KeptAside() {
        if (kept_) rename((path_ + ".orvo-kept").c_str(), path_.c_str());
    }

private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace

// The path no longer holds the file this writer claimed. The old file is
// closed, and its log and index removed from the path, so that nothing of
// the old file is replayed into what is there now. Then: nothing there, a
// new history is made; a history (a backup restored onto the path), it is
// taken up, its rows kept; anything else is left as it is, and no history
// is written from now on.
bool HistoryStore::TakeUpThePath(std::string& error) {
    {
        const KeptAside wal(wal_path_, own_wal_), shm(path_ + "-shm", own_shm_);
        CloseFile();
    }
    // A reader of the old file may keep its log: it is the old file's.
    for (const auto& [name, own] : {std::pair<std::string, std::optional<FileIdentity>>{wal_path_, own_wal_},
                                    {path_ + "-shm", own_shm_}})
        if (own && IdentityOf(name) == own) unlink(name.c_str());
    for (PendingCache& entry : pending_cache_) entry.waiting = true;  // the file's cache, in full
    cache_waiting_ = !pending_cache_.empty();
    struct stat there {};
    if (stat(path_.c_str(), &there) != 0) {
        Log(LogLevel::Error, "orvo-host: history %s was deleted while orvo-host wrote it; a new one is made at that "
            "path for the rounds from now on", path_.c_str());
        return OpenFile(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Access::ReadWrite, error);
    }
    std::string why = "an empty file";
    if (there.st_size > 0 && OpenFile(path_, SQLITE_OPEN_READWRITE, Access::ReadWrite, why) && FindNextId(why)) {
        Log(LogLevel::Warning, "orvo-host: history %s was replaced by another history (a restored backup?) while "
            "orvo-host wrote it; the rounds from now on are stored in it, beside its own rows", path_.c_str());
        return true;
    }
    CloseFile();
    abandoned_ = true;
    abandoned_why_ = why;
    Log(LogLevel::Error, "orvo-host: history %s was replaced by a file that is not a history (%s); it is left as it "
        "is, and no history is written from now on: the rounds go on", path_.c_str(), why.c_str());
    return Abandoned(error);
}

bool HistoryStore::Abandoned(std::string& error) {
    pending_records_.clear();
    pending_events_.clear();
    error = "history " + path_ + " is not written: the path holds a file that is not a history (" + abandoned_why_ + ")";
    return false;
}
