#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One stored record of a device, as the host saved it.
struct StoredRecord {
    unsigned dev_id = 0;
    int type_id = 0;
    int station = 0;
    std::string time;    // host time, ISO 8601 with offset
    long long epoch = 0; // the same instant, seconds since 1970
    std::vector<std::uint8_t> bytes;
};

// A change of a unit's health, as the host stored it.
struct StoredEvent {
    unsigned dev_id = 0;
    int station = 0;
    std::string time;     // host time, ISO 8601 with offset
    long long epoch = 0;
    std::string state;     // "online", "failing" or "offline": what it became
    std::string previous;  // what it was
    int failed_rounds = 0; // consecutive, up to the change
    std::string cause;     // the last failure, when it failed
};

// Which stored records to read back.
struct HistoryFilter {
    std::optional<unsigned> dev_id;
    std::optional<long long> since;  // epoch seconds, inclusive
    std::optional<long long> until;  // epoch seconds, inclusive
};

// The host's device history in an SQLite database: every saved record as a
// row, and each device's latest published record as its cache entry, for
// the reload after a restart. Written in WAL mode, one short transaction
// per round after the round, so that a process killed at any moment loses
// at most the round in progress. A file that is not a database, or one whose schema this host
// does not know, is refused and left as it is.
class HistoryStore {
public:
    enum class Access { ReadWrite, ReadOnly };
    // 1: records and cache; 2: and the units' health changes. A version 1
    // file opened for writing is brought to version 2 in place.
    static constexpr int kSchemaVersion = 2;

    // The store in `path`, created when missing (ReadWrite only); nullptr
    // with `error` naming the file otherwise.
    static std::unique_ptr<HistoryStore> Open(const std::string& path, Access access,
                                              std::string& error);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // A round's records and cache entries are kept until CommitRound, which
    // writes them all in one transaction, or none (false with `error`).
    void BeginRound();
    void AddRecord(const StoredRecord& record);
    void KeepCache(const StoredRecord& record);
    void AddEvent(const StoredEvent& event);
    bool CommitRound(std::string& error);

    // The device's latest cache entry; nullopt when it has none.
    std::optional<StoredRecord> LatestCache(unsigned dev_id, std::string& error);
    // Every record the filter takes, oldest first, until `each` returns
    // false.
    bool Records(const HistoryFilter& filter, const std::function<bool(const StoredRecord&)>& each,
                 std::string& error);

    // Every health change the filter takes, oldest first, until `each`
    // returns false.
    bool Events(const HistoryFilter& filter, const std::function<bool(const StoredEvent&)>& each,
                std::string& error);

    // Retention, one bounded step at a time so that a round never waits
    // long for it. Deletes up to `batch` records and health changes older
    // than `before` (epoch seconds); the count deleted, -1 with `error`.
    int PruneStep(long long before, int batch, std::string& error);
    // Gives up to `pages` free pages back to the file system, for a file
    // made with incremental auto-vacuum; the free pages left (0 when none,
    // or when the file keeps its free pages for reuse), -1 with `error`.
    int VacuumStep(int pages, std::string& error);
    // Whether the file gives pruned pages back (new files do); an older
    // file reuses them instead, and shrinks only by a VACUUM.
    bool GivesPagesBack();
    // The file's size in pages, and the free ones among them.
    long long PageCount();
    long long FreePages();

    const std::string& path() const { return path_; }
    // The statement Records runs for a filter (for a look at its plan).
    static std::string RecordsQuery(const HistoryFilter& filter);

private:
    HistoryStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    static std::unique_ptr<HistoryStore> OpenAs(const std::string& name, const std::string& path, int flags,
                                                Access access, std::string& error);
    bool Execute(const char* sql, std::string& error);
    // A statement of no rows, prepared on first use and kept.
    bool Run(sqlite3_stmt*& statement, const char* sql, std::string& error);
    bool CheckSchema(Access access, std::string& error);
    bool ColumnsAreOurs(int version);
    void WarnOfDamage();
    bool Claim(std::string& error);
    bool Prepare(sqlite3_stmt*& statement, const char* sql, std::string& error);
    bool Store(sqlite3_stmt*& statement, const char* sql, const StoredRecord& record,
               std::string& error);
    bool StoreEvent(const StoredEvent& event, std::string& error);
    std::string Failure(const std::string& what) const;

    sqlite3* db_;
    std::string path_;
    sqlite3_stmt* add_ = nullptr;
    sqlite3_stmt* keep_ = nullptr;
    sqlite3_stmt* add_event_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;   // a round's transaction, prepared once
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    sqlite3_stmt* prune_records_ = nullptr;
    sqlite3_stmt* prune_events_ = nullptr;
    bool has_events_ = false;  // the file keeps health changes (version 2)
    int claim_fd_ = -1;  // holds the writer's claim on the file
    std::vector<StoredRecord> pending_records_, pending_cache_;  // the round's, not yet written
    std::vector<StoredEvent> pending_events_;
};

// The host's clock now, in seconds since 1970.
long long EpochNow();
// `time` as ISO 8601 in local time with its offset: 2026-12-18T14:30:05+01:00.
std::string IsoTimeWithOffset(long long epoch);
// Parses ISO 8601: a date, or a date and time (T or space between), with an
// offset (Z, +HH:MM, +HHMM) or without (local time). Nullopt otherwise.
std::optional<long long> ParseIsoTime(const std::string& text);
