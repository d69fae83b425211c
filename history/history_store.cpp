#include "history_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include <sqlite3.h>

#include "iso_time.h"
#include "tool_log.h"

namespace {

// Version 3. A record's time is its epoch and the offset of the host's
// local time then: the ISO text is made when it is read, so that a row
// holds no text at all. The rows are kept in the order of (dev_id, epoch,
// id) and nothing else: every window, pruning included, is a range of it
// per device, with no index beside the rows to write as well. `id` counts
// the records as they were stored, and orders those of one second.
#define ORVO_RECORDS_COLUMNS                                                                     \
    "CREATE TABLE records ("                                                                     \
    " dev_id INTEGER NOT NULL,"                                                                  \
    " epoch INTEGER NOT NULL,"                                                                   \
    " id INTEGER NOT NULL,"                                                                      \
    " type_id INTEGER NOT NULL,"                                                                 \
    " station INTEGER NOT NULL,"                                                                 \
    " utc_offset INTEGER NOT NULL," /* minutes east of UTC */                                    \
    " record BLOB NOT NULL CHECK (length(record) = 44),"                                        \
    " PRIMARY KEY (dev_id, epoch, id)) WITHOUT ROWID;"
const char kRecordsTable[] = ORVO_RECORDS_COLUMNS;

const char kSchema[] =
    // The latest published record of each device, whatever its length: the
    // driver judges it when it is handed back.
    "CREATE TABLE cache ("
    " dev_id INTEGER PRIMARY KEY,"
    " type_id INTEGER NOT NULL,"
    " station INTEGER NOT NULL,"
    " time TEXT NOT NULL,"
    " epoch INTEGER NOT NULL,"
    " record BLOB NOT NULL);";

// Version 2: every change of a unit's health (online, failing, offline),
// with its time. A version 1 file gains it in place, its rows untouched.
const char kEventsSchema[] =
    "CREATE TABLE events ("
    " id INTEGER PRIMARY KEY,"
    " dev_id INTEGER NOT NULL,"
    " station INTEGER NOT NULL,"
    " time TEXT NOT NULL,"
    " epoch INTEGER NOT NULL,"
    " state TEXT NOT NULL,"
    " previous TEXT NOT NULL,"
    " failed_rounds INTEGER NOT NULL,"
    " cause TEXT NOT NULL);"
    "CREATE INDEX events_by_time ON events (epoch);";

// An earlier file's records, rewritten once to version 3: the offset is
// read from the ISO text the host wrote (…T14:30:05+01:00), and the time
// index goes with the old table.
const char kRecordsToVersion3[] =
    "ALTER TABLE records RENAME TO records_before_3;"
    "DROP INDEX IF EXISTS records_by_device;"
    "DROP INDEX IF EXISTS records_by_time;"
    ORVO_RECORDS_COLUMNS
    "INSERT INTO records (id, dev_id, type_id, station, epoch, utc_offset, record)"
    " SELECT id, dev_id, type_id, station, epoch,"
    "  CASE WHEN length(time) = 25 AND substr(time, 20, 1) IN ('+', '-')"
    "   THEN (CASE substr(time, 20, 1) WHEN '-' THEN -1 ELSE 1 END) *"
    "        (CAST(substr(time, 21, 2) AS INTEGER) * 60 + CAST(substr(time, 24, 2) AS INTEGER))"
    "   ELSE 0 END,"
    "  record FROM records_before_3 ORDER BY id;"
    "DROP TABLE records_before_3;";
#undef ORVO_RECORDS_COLUMNS

// The id is the next of the count, or past every id of the same device
// and second, should the clock have been set back over rows already kept.
const char kAddRecord[] =
    "INSERT INTO records (dev_id, type_id, station, epoch, utc_offset, record, id) VALUES (?1, ?2, ?3, ?4, ?5, ?6,"
    " max(?7, coalesce((SELECT max(id) + 1 FROM records WHERE dev_id = ?1 AND epoch = ?4), 0)))";
const char kKeepCache[] =
    "INSERT OR REPLACE INTO cache (dev_id, type_id, station, time, epoch, record)"
    " VALUES (?, ?, ?, ?, ?, ?)";
const char kAddEvent[] =
    "INSERT INTO events (dev_id, station, time, epoch, state, previous, failed_rounds, cause)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

std::string Text(sqlite3_stmt* row, int column) {
    const auto* text = sqlite3_column_text(row, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Reads one column's bytes out of a row.
std::vector<std::uint8_t> Blob(sqlite3_stmt* row, int column) {
    const auto* at = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, column));
    const int size = sqlite3_column_bytes(row, column);
    return at != nullptr && size > 0 ? std::vector<std::uint8_t>(at, at + size)
                                     : std::vector<std::uint8_t>();
}

// The columns dev_id, type_id, station, time, epoch, record, from `first`
// (a cache row, or a record of a file before version 3).
StoredRecord Row(sqlite3_stmt* row, int first) {
    StoredRecord record;
    record.dev_id = static_cast<unsigned>(sqlite3_column_int64(row, first));
    record.type_id = sqlite3_column_int(row, first + 1);
    record.station = sqlite3_column_int(row, first + 2);
    record.time = Text(row, first + 3);
    record.epoch = sqlite3_column_int64(row, first + 4);
    record.bytes = Blob(row, first + 5);
    return record;
}

// A version 3 record row: dev_id, type_id, station, epoch, utc_offset,
// record, from `first`, its time text made from the epoch and the offset.
void RecordRow(sqlite3_stmt* row, int first, StoredRecord& record) {
    record.dev_id = static_cast<unsigned>(sqlite3_column_int64(row, first));
    record.type_id = sqlite3_column_int(row, first + 1);
    record.station = sqlite3_column_int(row, first + 2);
    record.epoch = sqlite3_column_int64(row, first + 3);
    record.utc_offset = sqlite3_column_int(row, first + 4);
    record.time = IsoTimeAt(record.epoch, record.utc_offset);
    const auto* at = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, first + 5));
    const int size = sqlite3_column_bytes(row, first + 5);
    if (at != nullptr && size > 0) record.bytes.assign(at, at + size);
    else record.bytes.clear();
}

}  // namespace

namespace {

// What the system said under SQLite's own words: "disk I/O error (File too
// large)" tells a full disk from the file-size limit.
std::string SystemCause(sqlite3* db) {
    const int system = sqlite3_system_errno(db);
    return system != 0 ? std::string(" (") + std::strerror(system) + ")" : "";
}

}  // namespace

namespace {

// Whether the file, or the directory it would be made in, lies on a file
// system mounted read-only.
bool OnReadOnlyFileSystem(const std::string& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) == 0) return (fs.f_flag & ST_RDONLY) != 0;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// A path as the path of a file: URI, with the characters that mean
// something there escaped.
std::string UriPath(const std::string& path) {
    std::string uri;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri;
}

}  // namespace

std::unique_ptr<HistoryStore> HistoryStore::Open(const std::string& path, Access access,
                                                 std::string& error) {
    // SQLite takes these as an in-memory database or a URI, not a file: a
    // history there would be lost, or open what the name does not say.
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) {
        error = "history takes a file name, not '" + path + "'";
        return nullptr;
    }
    struct stat info {};
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        error = "history " + path + " is not a regular file";
        return nullptr;
    }
    if (!exists && access == Access::ReadOnly) {
        error = "history " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // SQLite says only that it cannot open the file, or cannot write it.
    if (access == Access::ReadWrite && OnReadOnlyFileSystem(path)) {
        error = "history " + path + ": it is on a read-only file system (mounted read-only); give a path "
                "where the history can be written";
        return nullptr;
    }
    int flags = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (!exists) flags |= SQLITE_OPEN_CREATE;
    auto store = OpenAs(path, path, flags, access, error);
    // A reader that may not make the WAL's shared-memory file beside the
    // history (a read-only directory, another user's file) reads it as an
    // unchanging file instead.
    if (!store && access == Access::ReadOnly) {
        std::string immutable_error;
        store = OpenAs("file:" + UriPath(path) + "?immutable=1", path, flags | SQLITE_OPEN_URI, access,
                       immutable_error);
    }
    return store;
}

std::unique_ptr<HistoryStore> HistoryStore::OpenAs(const std::string& name, const std::string& path, int flags,
                                                   Access access, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = "history " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot open") + SystemCause(db);
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<HistoryStore> store(new HistoryStore(db, path));
    sqlite3_busy_timeout(db, 2000);
    if (access == Access::ReadWrite && !store->Claim(error)) return nullptr;
    if (!store->CheckSchema(access, error)) return nullptr;
    return store;
}

HistoryStore::~HistoryStore() {
    sqlite3_finalize(add_);
    sqlite3_finalize(keep_);
    sqlite3_finalize(add_event_);
    sqlite3_finalize(begin_);
    sqlite3_finalize(commit_);
    sqlite3_finalize(rollback_);
    sqlite3_finalize(prune_records_);
    sqlite3_finalize(prune_events_);
    sqlite3_close(db_);
    // Closed last: closing any descriptor of the file drops SQLite's locks.
    if (claim_fd_ >= 0) close(claim_fd_);
}


std::string HistoryStore::Failure(const std::string& what) const {
    return "history " + path_ + ": " + what + ": " + sqlite3_errmsg(db_) + SystemCause(db_);
}

bool HistoryStore::Execute(const char* sql, std::string& error) {
    char* why = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &why) == SQLITE_OK) return true;
    error = "history " + path_ + ": " + (why != nullptr ? why : sqlite3_errmsg(db_)) + SystemCause(db_);
    sqlite3_free(why);
    return false;
}

bool HistoryStore::Run(sqlite3_stmt*& statement, const char* sql, std::string& error) {
    if (!Prepare(statement, sql, error)) return false;
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    if (!done) error = Failure(std::string("cannot ") + sql);
    sqlite3_reset(statement);
    return done;
}

bool HistoryStore::Prepare(sqlite3_stmt*& statement, const char* sql, std::string& error) {
    if (statement != nullptr) return true;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK) return true;
    error = Failure("cannot prepare");
    return false;
}

// Our two tables with exactly their columns, in order: a file whose tables
// only share our names is not ours.
bool HistoryStore::ColumnsAreOurs(int version) {
    static const struct {
        const char* table;
        const char* columns;
        int since;  // the schema version that brought it
        int until;  // the last version that kept it so
    } kTables[] = {{"records", "id,dev_id,type_id,station,time,epoch,record", 1, 2},
                   {"records", "dev_id,epoch,id,type_id,station,utc_offset,record", 3, kSchemaVersion},
                   {"cache", "dev_id,type_id,station,time,epoch,record", 1, kSchemaVersion},
                   {"events", "id,dev_id,station,time,epoch,state,previous,failed_rounds,cause", 2, kSchemaVersion}};
    for (const auto& expected : kTables) {
        if (expected.since > version || expected.until < version) continue;
        sqlite3_stmt* query = nullptr;
        const std::string sql = std::string("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('") +
                                expected.table + "') ORDER BY cid)";
        bool same = sqlite3_prepare_v2(db_, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
                    sqlite3_step(query) == SQLITE_ROW && sqlite3_column_text(query, 0) != nullptr &&
                    std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), expected.columns) == 0;
        sqlite3_finalize(query);
        if (!same) return false;
    }
    return true;
}

// A damaged page is named at open, so that the rows it holds are not found
// missing months later; the writer goes on, appending to what is sound.
void HistoryStore::WarnOfDamage() {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
        const auto* result = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        if (result != nullptr && std::strcmp(result, "ok") != 0)
            Log(LogLevel::Error, "orvo-host: history %s is damaged (%s); new rounds are still stored",
                         path_.c_str(), result);
    }
    sqlite3_finalize(query);
}

// Only one orvo-host writes a history: a second on the same file would
// interleave its rounds with the first's and lose some. The claim is a BSD
// lock on the file, which SQLite's own locks do not see; readers take none.
bool HistoryStore::Claim(std::string& error) {
    claim_fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (claim_fd_ >= 0 && flock(claim_fd_, LOCK_EX | LOCK_NB) == 0) return true;
    error = errno == EWOULDBLOCK ? "history " + path_ + " is being written by another orvo-host; a history takes one writer"
                                 : "history " + path_ + ": " + std::strerror(errno);
    return false;
}

// A new file gets the schema; a file of ours is taken as it is; anything
// else (not a database, another layout, a later version) is refused before
// a byte of it is written.
bool HistoryStore::CheckSchema(Access access, std::string& error) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT (SELECT count(*) FROM sqlite_master), "
                                "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                "name IN ('records', 'cache')), "
                                "(SELECT user_version FROM pragma_user_version)",
                           -1, &query, nullptr) != SQLITE_OK ||
        sqlite3_step(query) != SQLITE_ROW) {
        error = Failure("not a history database");
        sqlite3_finalize(query);
        return false;
    }
    const int objects = sqlite3_column_int(query, 0), ours = sqlite3_column_int(query, 1),
              version = sqlite3_column_int(query, 2);
    sqlite3_finalize(query);
    const bool empty = objects == 0 && version == 0;
    const bool known = version >= 1 && version <= kSchemaVersion;
    if (!empty && !(ours == 2 && known && ColumnsAreOurs(version))) {
        error = "history " + path_ + ": an unknown schema (user_version " + std::to_string(version) +
                "); the file is left as it is";
        return false;
    }
    if (access == Access::ReadOnly) {
        has_events_ = version >= 2;
        time_text_ = version < 3;
        if (!empty) return true;
        error = "history " + path_ + " holds no history";
        return false;
    }
    // A new file gives the pages of pruned rows back, and has small pages:
    // a commit writes whole pages, and three of 4 KB would be eight times
    // what its rows hold. Both are set before its first table, or they
    // cannot be set without rewriting the file.
    if (empty && !Execute("PRAGMA page_size = 512; PRAGMA auto_vacuum = INCREMENTAL", error)) return false;
    // Write-ahead logging: a reader never blocks the rounds, and a commit is
    // whole or absent after a crash.
    if (!Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", error)) return false;
    if (!Execute("BEGIN IMMEDIATE", error)) {
        error += " (cannot be written)";
        return false;
    }
    const bool made = empty ? Execute(kRecordsTable, error) && Execute(kSchema, error)
                            : version >= 3 || Execute(kRecordsToVersion3, error);
    if (!made || (version < 2 && !Execute(kEventsSchema, error)) ||
        !Execute("PRAGMA user_version = 3", error)) {
        std::string ignored;
        Execute("ROLLBACK", ignored);
        return false;
    }
    has_events_ = true;
    if (!Execute("COMMIT", error)) return false;
    if (!empty && version < 3) {
        // The old table's pages go back to the file system at once, where
        // the file gives pages back.
        std::string ignored;
        if (GivesPagesBack()) Execute("PRAGMA incremental_vacuum", ignored);
        Log(LogLevel::Info, "orvo-host: history %s brought from schema version %d to 3", path_.c_str(), version);
    }
    WarnOfDamage();
    return FindNextId(error);
}

// The next record's id: past the newest of every device, each found at the
// end of the device's rows.
bool HistoryStore::FindNextId(std::string& error) {
    std::vector<unsigned> devices;
    if (!Devices(devices, error)) return false;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT max(id) FROM records WHERE dev_id = ?1 AND"
                           " epoch = (SELECT max(epoch) FROM records WHERE dev_id = ?1)",
                           -1, &query, nullptr) != SQLITE_OK) {
        error = Failure("cannot read the records");
        return false;
    }
    for (const unsigned device : devices) {
        sqlite3_reset(query);
        sqlite3_bind_int64(query, 1, device);
        if (sqlite3_step(query) == SQLITE_ROW) next_id_ = std::max(next_id_, sqlite3_column_int64(query, 0) + 1);
    }
    sqlite3_finalize(query);
    return true;
}

// The rows kept since the last commit in one short transaction, between
// rounds: the write lock is never held across the line's waits.
bool HistoryStore::Commit(std::string& error) {
    if (pending_records_.empty() && !cache_waiting_ && pending_events_.empty()) return true;
    bool stored = Run(begin_, "BEGIN IMMEDIATE", error);
    for (const PendingRecord& record : pending_records_) stored = stored && StorePending(record, error);
    for (PendingCache& entry : pending_cache_) {
        if (entry.waiting) stored = stored && StoreCache(entry.record, error);
        entry.waiting = false;
    }
    cache_waiting_ = false;
    for (const StoredEvent& event : pending_events_) stored = stored && StoreEvent(event, error);
    // Cleared, not freed: the next interval fills the same room.
    pending_records_.clear();
    pending_events_.clear();
    if (stored && Run(commit_, "COMMIT", error)) return true;
    std::string ignored;
    Run(rollback_, "ROLLBACK", ignored);
    return false;
}

namespace {

// The devices that have records, each found by one step down the index
// (dev_id, epoch), not by a scan of every row.
#define ORVO_DEVICES                                                                                 \
    "WITH RECURSIVE devices(d) AS (SELECT min(dev_id) FROM records UNION ALL"                        \
    " SELECT (SELECT min(dev_id) FROM records WHERE dev_id > d) FROM devices WHERE d IS NOT NULL) "
const char kDevices[] = ORVO_DEVICES "SELECT d FROM devices WHERE d IS NOT NULL";

// Rows older than the bound, by a range of the index per device: a batch
// costs the rows it deletes, not a scan of the table.
const char kPruneRecords[] = ORVO_DEVICES
    "DELETE FROM records WHERE (dev_id, epoch, id) IN (SELECT dev_id, epoch, id FROM records"
    " WHERE dev_id IN (SELECT d FROM devices) AND epoch < ?1 LIMIT ?2)";
#undef ORVO_DEVICES
const char kPruneEvents[] =
    "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE epoch < ?1 ORDER BY epoch LIMIT ?2)";

}  // namespace

int HistoryStore::PruneStep(long long before, int batch, std::string& error) {
    int deleted = 0;
    for (auto [statement, sql] : {std::pair<sqlite3_stmt**, const char*>{&prune_records_, kPruneRecords},
                                  std::pair<sqlite3_stmt**, const char*>{&prune_events_, kPruneEvents}}) {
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
    sqlite3_stmt* query = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
        value = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
    return value;
}

}  // namespace

bool HistoryStore::GivesPagesBack() { return PragmaNumber(db_, "PRAGMA auto_vacuum") == 2; }
long long HistoryStore::PageCount() { return PragmaNumber(db_, "PRAGMA page_count"); }
long long HistoryStore::FreePages() { return PragmaNumber(db_, "PRAGMA freelist_count"); }

int HistoryStore::VacuumStep(int pages, std::string& error) {
    if (!GivesPagesBack()) return 0;
    const std::string sql = "PRAGMA incremental_vacuum(" + std::to_string(pages) + ")";
    if (!Execute(sql.c_str(), error)) return -1;
    const long long left = FreePages();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool HistoryStore::StoreCache(const StoredRecord& record, std::string& error) {
    if (!Prepare(keep_, kKeepCache, error)) return false;
    sqlite3_reset(keep_);
    sqlite3_bind_int64(keep_, 1, record.dev_id);
    sqlite3_bind_int(keep_, 2, record.type_id);
    sqlite3_bind_int(keep_, 3, record.station);
    // The cache's time is text, made here once per commit.
    const std::string time = record.time.empty() ? IsoTimeAt(record.epoch, record.utc_offset) : record.time;
    sqlite3_bind_text(keep_, 4, time.data(), static_cast<int>(time.size()), SQLITE_STATIC);
    sqlite3_bind_int64(keep_, 5, record.epoch);
    sqlite3_bind_blob(keep_, 6, record.bytes.data(), static_cast<int>(record.bytes.size()), SQLITE_STATIC);
    if (sqlite3_step(keep_) == SQLITE_DONE) return true;
    error = Failure("cannot store the record of dev id " + std::to_string(record.dev_id));
    return false;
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
    if (!Prepare(add_, kAddRecord, error)) return false;
    sqlite3_reset(add_);
    sqlite3_bind_int64(add_, 1, record.dev_id);
    sqlite3_bind_int(add_, 2, record.type_id);
    sqlite3_bind_int(add_, 3, record.station);
    sqlite3_bind_int64(add_, 4, record.epoch);
    sqlite3_bind_int(add_, 5, record.utc_offset);
    sqlite3_bind_blob(add_, 6, record.bytes, sizeof record.bytes, SQLITE_STATIC);
    sqlite3_bind_int64(add_, 7, next_id_++);
    if (sqlite3_step(add_) == SQLITE_DONE) return true;
    error = Failure("cannot store the record of dev id " + std::to_string(record.dev_id));
    return false;
}

void HistoryStore::AddEvent(const StoredEvent& event) { pending_events_.push_back(event); }

bool HistoryStore::StoreEvent(const StoredEvent& event, std::string& error) {
    if (!Prepare(add_event_, kAddEvent, error)) return false;
    sqlite3_reset(add_event_);
    sqlite3_bind_int64(add_event_, 1, event.dev_id);
    sqlite3_bind_int(add_event_, 2, event.station);
    sqlite3_bind_text(add_event_, 3, event.time.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(add_event_, 4, event.epoch);
    sqlite3_bind_text(add_event_, 5, event.state.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(add_event_, 6, event.previous.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(add_event_, 7, event.failed_rounds);
    sqlite3_bind_text(add_event_, 8, event.cause.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(add_event_) == SQLITE_DONE) return true;
    error = Failure("cannot store the health change of dev id " + std::to_string(event.dev_id));
    return false;
}

bool HistoryStore::Events(const HistoryFilter& filter, const std::function<bool(const StoredEvent&)>& each,
                          std::string& error) {
    if (!has_events_) return true;  // a version 1 file read as it is: no changes kept yet
    sqlite3_stmt* query = nullptr;
    const std::string sql =
        std::string("SELECT dev_id, station, time, epoch, state, previous, failed_rounds, cause FROM events WHERE ") +
        (filter.dev_id ? "dev_id = ?1 AND " : "") + "epoch BETWEEN ?2 AND ?3 ORDER BY epoch, id";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) {
        error = Failure("cannot read the health changes");
        return false;
    }
    if (filter.dev_id) sqlite3_bind_int64(query, 1, *filter.dev_id);
    sqlite3_bind_int64(query, 2, filter.since.value_or(std::numeric_limits<long long>::min()));
    sqlite3_bind_int64(query, 3, filter.until.value_or(std::numeric_limits<long long>::max()));
    int step;
    while ((step = sqlite3_step(query)) == SQLITE_ROW) {
        StoredEvent event;
        event.dev_id = static_cast<unsigned>(sqlite3_column_int64(query, 0));
        event.station = sqlite3_column_int(query, 1);
        event.time = Text(query, 2);
        event.epoch = sqlite3_column_int64(query, 3);
        event.state = Text(query, 4);
        event.previous = Text(query, 5);
        event.failed_rounds = sqlite3_column_int(query, 6);
        event.cause = Text(query, 7);
        if (!each(event)) break;
    }
    const bool done = step == SQLITE_DONE || step == SQLITE_ROW;
    if (!done) error = Failure("cannot read the health changes");
    sqlite3_finalize(query);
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

std::optional<StoredRecord> HistoryStore::LatestCache(unsigned dev_id, std::string& error) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT dev_id, type_id, station, time, epoch, record FROM cache"
                                " WHERE dev_id = ?", -1, &query, nullptr) != SQLITE_OK) {
        error = Failure("cannot read the cache");
        return std::nullopt;
    }
    sqlite3_bind_int64(query, 1, dev_id);
    std::optional<StoredRecord> found;
    const int step = sqlite3_step(query);
    if (step == SQLITE_ROW) found = Row(query, 0);
    else if (step != SQLITE_DONE) error = Failure("cannot read the cache");
    sqlite3_finalize(query);
    return found;
}

std::string HistoryStore::RecordsQuery(bool time_text) {
    // One device's window, a range of the index (dev_id, epoch) read in
    // its own order: no scan of every row and no sort of them.
    return std::string("SELECT ") +
           (time_text ? "dev_id, type_id, station, time, epoch, record" : "dev_id, type_id, station, epoch, utc_offset, record") +
           ", id FROM records WHERE dev_id = ?1 AND epoch BETWEEN ?2 AND ?3 ORDER BY epoch, id";
}

const char* HistoryStore::DevicesQuery() { return kDevices; }

bool HistoryStore::Devices(std::vector<unsigned>& devices, std::string& error) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db_, kDevices, -1, &query, nullptr) != SQLITE_OK) {
        error = Failure("cannot read the records");
        return false;
    }
    int step;
    while ((step = sqlite3_step(query)) == SQLITE_ROW) devices.push_back(static_cast<unsigned>(sqlite3_column_int64(query, 0)));
    sqlite3_finalize(query);
    if (step == SQLITE_DONE) return true;
    error = Failure("cannot read the records");
    return false;
}

std::optional<std::pair<long long, long long>> HistoryStore::Span(const HistoryFilter& filter, std::string& error) {
    std::vector<unsigned> devices;
    if (filter.dev_id) devices.push_back(*filter.dev_id);
    else if (!Devices(devices, error)) return std::nullopt;
    sqlite3_stmt* query = nullptr;
    // Each end alone, so that each is one step into the index.
    if (sqlite3_prepare_v2(db_,
                           "SELECT (SELECT min(epoch) FROM records WHERE dev_id = ?1 AND epoch BETWEEN ?2 AND ?3),"
                           " (SELECT max(epoch) FROM records WHERE dev_id = ?1 AND epoch BETWEEN ?2 AND ?3)",
                           -1, &query, nullptr) != SQLITE_OK) {
        error = Failure("cannot read the records");
        return std::nullopt;
    }
    std::optional<std::pair<long long, long long>> span;
    for (const unsigned device : devices) {
        sqlite3_reset(query);
        sqlite3_bind_int64(query, 1, device);
        sqlite3_bind_int64(query, 2, filter.since.value_or(std::numeric_limits<long long>::min()));
        sqlite3_bind_int64(query, 3, filter.until.value_or(std::numeric_limits<long long>::max()));
        if (sqlite3_step(query) != SQLITE_ROW) {
            error = Failure("cannot read the records");
            span.reset();
            break;
        }
        if (sqlite3_column_type(query, 0) == SQLITE_NULL) continue;
        const long long first = sqlite3_column_int64(query, 0), last = sqlite3_column_int64(query, 1);
        span = span ? std::pair{std::min(span->first, first), std::max(span->second, last)} : std::pair{first, last};
    }
    sqlite3_finalize(query);
    return span;
}

namespace {

// One device's rows of a window, in order, its current row at hand.
struct DeviceRows {
    sqlite3_stmt* query = nullptr;
    StoredRecord row;
    long long id = 0;
    bool at_row = false;
};

// The next row of a device; false on a read error.
bool Advance(DeviceRows& rows, bool time_text) {
    const int step = sqlite3_step(rows.query);
    rows.at_row = step == SQLITE_ROW;
    if (!rows.at_row) return step == SQLITE_DONE;
    if (time_text) rows.row = Row(rows.query, 0);
    else RecordRow(rows.query, 0, rows.row);
    rows.id = sqlite3_column_int64(rows.query, 6);
    return true;
}

}  // namespace

// The devices' windows merged by time (then by row, as they were stored):
// each device's rows come in order from the index, so that a window over
// every device sorts nothing.
bool HistoryStore::Records(const HistoryFilter& filter,
                           const std::function<bool(const StoredRecord&)>& each, std::string& error) {
    std::vector<unsigned> devices;
    if (filter.dev_id) devices.push_back(*filter.dev_id);
    else if (!Devices(devices, error)) return false;
    std::vector<DeviceRows> cursors(devices.size());
    const std::string sql = RecordsQuery(time_text_);
    bool sound = true;
    for (std::size_t i = 0; sound && i < devices.size(); ++i) {
        DeviceRows& rows = cursors[i];
        sound = sqlite3_prepare_v2(db_, sql.c_str(), -1, &rows.query, nullptr) == SQLITE_OK;
        if (!sound) break;
        sqlite3_bind_int64(rows.query, 1, devices[i]);
        sqlite3_bind_int64(rows.query, 2, filter.since.value_or(std::numeric_limits<long long>::min()));
        sqlite3_bind_int64(rows.query, 3, filter.until.value_or(std::numeric_limits<long long>::max()));
        sound = Advance(rows, time_text_);
    }
    while (sound) {
        DeviceRows* next = nullptr;
        for (DeviceRows& rows : cursors)
            if (rows.at_row && (next == nullptr || rows.row.epoch < next->row.epoch ||
                                (rows.row.epoch == next->row.epoch && rows.id < next->id)))
                next = &rows;
        if (next == nullptr || !each(next->row)) break;
        sound = Advance(*next, time_text_);
    }
    if (!sound) error = Failure("cannot read the records");
    for (DeviceRows& rows : cursors) sqlite3_finalize(rows.query);
    return sound;
}
