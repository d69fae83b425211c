#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_descriptor.h"
#include "file_identity.h"
#include "history_sql.h"
#include "iso_time.h"
#include "wal_checkpointer.h"

#include "sqlite_statement.h"

// One stored record of a device, as the host saved it.
struct StoredRecord {
    unsigned dev_id = 0;
    int type_id = 0;
    int station = 0;
    std::string time;    // host time, ISO 8601 with offset: made when read
    long long epoch = 0; // the same instant, seconds since 1970
    int utc_offset = 0;  // of the host's local time then, minutes east of UTC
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
// the reload after a restart. Written in WAL mode, in one short
// transaction per commit between rounds, so that a process killed at any
// moment loses at most what was kept since the last commit. A file that is
// not a database, or one whose schema this host does not know, is refused
// and left as it is.
//
// One class, in parts by concern: opening the file (history_store.cpp),
// its schema and migrations (history_schema.cpp), the writer's claim,
// batches, cache and events (history_writer.cpp), the readers' devices,
// spans, windows and events (history_readers.cpp), and the retention's
// pruning and vacuum steps (history_pruning.cpp).
class HistoryStore {
public:
    enum class Access { ReadWrite, ReadOnly };
    // 1: records and cache; 2: and the units' health changes; 3: a
    // record's time as its epoch and offset, no text; 4: each record's
    // place in its unit's sequence, and the outbox's marks. An earlier
    // file opened for writing is brought to version 4 in place.
    static constexpr int kSchemaVersion = 4;

    // The store in `path`, created when missing (ReadWrite only); nullptr
    // with `error` naming the file otherwise.
    static std::unique_ptr<HistoryStore> Open(const std::string& path, Access access,
                                              std::string& error);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    // The writer's start: with `whole`, every page read for damage
    // (minutes on a large file on flash), a damaged one named. Without it
    // nothing more is read; a file whose last writer did not close it (a
    // crash, a kill, a power cut: its log was left, and SQLite's recovery
    // replays it) is said so, with the option that checks it.
    void CheckAtStart(bool whole);
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Records, cache entries and health changes are kept until Commit,
    // which writes them all in one transaction, or none (false with
    // `error`: what was kept is dropped either way). A device's cache entry
    // is its newest one kept. A record is the 44 bytes of the unit's
    // record: one of another size is refused (false, and said), as the
    // table would refuse it and the commit with it.
    bool AddRecord(const StoredRecord& record);
    void KeepCache(const StoredRecord& record);
    void AddEvent(const StoredEvent& event);
    bool Commit(std::string& error);
    // False once the path came to hold a file that is not a history: it
    // is left alone, and every later commit refused.
    bool Writing() const { return !abandoned_; }
    // Records kept for the next commit.
    std::size_t PendingRecords() const { return pending_records_.size(); }

    // The device's latest cache entry; nullopt when it has none.
    std::optional<StoredRecord> LatestCache(unsigned dev_id, std::string& error);
    // Every record the filter takes, oldest first, until `each` returns
    // false.
    bool Records(const HistoryFilter& filter, const std::function<bool(const StoredRecord&)>& each,
                 std::string& error);

    // The first and last time of the records the filter takes, from the
    // ends of each device's index range; nullopt when it takes none, or
    // with `error` when the file cannot be read.
    std::optional<std::pair<long long, long long>> Span(const HistoryFilter& filter, std::string& error);

    // Every health change the filter takes, oldest first, until `each`
    // returns false.
    bool Events(const HistoryFilter& filter, const std::function<bool(const StoredEvent&)>& each,
                std::string& error);

    // Retention, one bounded step at a time so that a round never waits
    // long for it. Deletes up to `batch` records and health changes older
    // than `before` (epoch seconds); the count deleted, -1 with `error`.
    int PruneStep(long long before, int batch, std::string& error);
    // The records older than `before` (`older`) or not (`!older`),
    // counted up to `most`, in short pieces: each call counts at most `rows` more
    // rows, one device's index range after the other, from where the last
    // left off. True once `count.counted` is final (the end reached, or
    // `most` counted); false with `error` set when it cannot be read.
    struct RecordCount {
        std::vector<unsigned> devices;
        bool listed = false;
        std::size_t device = 0;
        long long epoch = 0, id = 0;  // the last row counted in this device
        bool in_device = false;
        long long counted = 0;
    };
    bool CountRecordsPiece(long long before, bool older, long long most, int rows, RecordCount& count,
                           std::string& error);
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

    // The write-ahead log's checkpoints (the writer's; none for a reader),
    // and the log's size on disk.
    static constexpr long long kJournalSizeLimit = history_sql::kJournalSizeLimit;
    CheckpointStatus Checkpoints() const;
    long long WalBytes() const;
    // A checkpoint now, whatever the log holds, off the writer's thread:
    // after a prune's vacuum, so that the file gives back its pages.
    void RequestCheckpoint();
    // A checkpoint now, waited for at most `limit`; false when none ran.
    bool CheckpointNow(std::chrono::milliseconds limit);

    // The outbox: the records a broker has not yet taken, in each unit's
    // sequence. A record's `seq` is given by the commit that stores it,
    // one past the unit's last, so a record lost with its commit leaves no
    // hole. A unit's mark says how far the broker has taken them: every
    // record up to `seq`, and none placed after (`epoch`, `id`) yet.
    struct OutboxMark {
        long long seq = 0;
        long long epoch = 0, id = 0;  // the last taken record's place among the unit's rows
    };
    struct OutboxRecord {
        StoredRecord record;
        long long seq = 0;
        long long id = 0;
    };
    // The unit's mark, as the file or the last MarkSent has it; a unit
    // that has never had one gets its newest record's now: what was stored
    // before the outbox was in use is never sent.
    OutboxMark SentMark(unsigned dev_id);
    // The last seq given to the unit's records; 0 when none.
    long long LastSeq(unsigned dev_id) const;
    // Up to `most` records of the unit placed after `after`, whose seq is
    // past `after_seq`, oldest first, into the first of `records` (which
    // grows as needed and never shrinks, so that its room serves every
    // read): how many, or -1 with `error`.
    int Unsent(unsigned dev_id, const OutboxMark& after, long long after_seq, int most,
               std::vector<OutboxRecord>& records, std::string& error);
    // The unit's `skip`th unsent record past its mark (1: the next), or
    // nullopt when it has fewer.
    std::optional<OutboxRecord> UnsentAt(unsigned dev_id, long long skip, std::string& error);
    // A new mark, written with the next commit.
    void MarkSent(unsigned dev_id, const OutboxMark& mark);
    // True once after a commit stored a record of the unit before its
    // newest (the clock was set back): a sender's own place among the
    // rows is to be taken again from the mark.
    bool TakeRewound(unsigned dev_id);

    const std::string& path() const { return path_; }
    // The statements Records runs: one device's window, for each of the
    // devices found (for a look at their plans).
    static std::string RecordsQuery(bool time_text = false);
    static const char* DevicesQuery();

private:
    HistoryStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)), wal_path_(path_ + "-wal") {}
    static std::unique_ptr<HistoryStore> OpenAs(const std::string& name, const std::string& path, int flags,
                                                Access access, std::string& error);
    bool Execute(const char* sql, std::string& error);
    // A statement of no rows, prepared on first use and kept.
    bool Run(Statement& statement, const char* sql, std::string& error);
    bool CheckSchema(Access access, std::string& error);
    bool ColumnsAreOurs(int version);
    bool Devices(std::vector<unsigned>& devices, std::string& error);
    bool FindNextId(std::string& error);
    bool LoadSequences(std::string& error);
    void WarnOfDamage();
    bool Claim(std::string& error);
    bool Prepare(Statement& statement, const char* sql, std::string& error);
    // The file this writer claimed is no longer at its path (deleted, or
    // replaced by another): the records would go nowhere.
    bool FileGone() const;
    // What the path holds now, after the claimed file left it: a new
    // history, one that is there, or none written from now on.
    bool TakeUpThePath(std::string& error);
    bool Abandoned(std::string& error);
    bool OpenFile(const std::string& name, int flags, Access access, std::string& error);
    void CloseFile();
    bool StoreCache(const StoredRecord& record, std::string& error);
    bool StoreEvent(const StoredEvent& event, std::string& error);
    std::string Failure(const std::string& what) const;

    sqlite3* db_;
    std::string path_;
    std::string wal_path_;
    // The writer's statements, each prepared on first use and kept until
    // the file is closed.
    struct WriterStatements {
        Statement add, keep, add_event;
        Statement begin, commit, rollback;  // a round's transaction
        Statement prune_records, prune_events;
        Statement placed_id;  // a record's id where the clock went back
    };
    WriterStatements statements_;
    bool left_open_ = false;   // its log was there, unchecked, when opened for writing
    bool has_events_ = false;  // the file keeps health changes (version 2)
    bool time_text_ = false;   // its records keep their time as text (before version 3)
    long long next_id_ = 1;  // of the next record stored
    FileDescriptor claim_fd_;  // holds the writer's claim on the file
    // The log and index of the file this writer opened, as the system
    // names them: a file replaced at the path leaves these behind.
    std::optional<FileIdentity> own_wal_, own_shm_;
    bool abandoned_ = false;  // the path holds a file that is not a history: nothing is written
    std::string abandoned_why_;
    std::unique_ptr<WalCheckpointer> checkpointer_;  // the writer's checkpoints, off its thread
    static int WalCommitted(void* store, sqlite3* db, const char* name, int frames);
    // A record kept for the next commit, in one piece: a commit interval
    // of many rounds holds no allocation per record.
    struct PendingRecord {
        unsigned dev_id;
        int type_id, station;
        long long epoch;
        int utc_offset;
        std::uint8_t bytes[44];
    };
    bool StorePending(const PendingRecord& record, std::string& error);
    std::vector<PendingRecord> pending_records_;  // not yet written
    std::string cache_time_;  // the cached record's time text, its room kept
    // Each device's newest cache entry, kept for the next commit while
    // `waiting`; the entries stay, so that their room serves every commit.
    struct PendingCache {
        StoredRecord record;
        bool waiting = false;
    };
    std::vector<PendingCache> pending_cache_;
    bool cache_waiting_ = false;
    std::vector<StoredEvent> pending_events_;
    // Each unit's sequence and outbox mark, loaded at open and kept with
    // the cache rows.
    struct UnitSequence {
        unsigned dev_id = 0;
        long long last_seq = 0;
        long long last_epoch = 0, last_id = 0;  // the unit's newest row
        bool has_rows = false;
        std::optional<OutboxMark> sent;
        bool sent_waiting = false;  // a mark for the next commit
        bool rewound = false;
        struct {
            long long seq, epoch, id;
            bool has_rows;
        } before{};  // as the commit under way found it
    };
    // A record of the unit stored at (epoch, id), with the next seq.
    void Placed(UnitSequence& unit, long long epoch, long long id);
    UnitSequence& Sequence(unsigned dev_id);
    const UnitSequence* FindSequence(unsigned dev_id) const;
    bool StoreMarks(std::string& error);
    std::vector<UnitSequence> sequences_;
    bool marks_waiting_ = false;
    struct OutboxStatements {
        Statement unsent, unsent_at, mark;
    };
    OutboxStatements outbox_statements_;
};
