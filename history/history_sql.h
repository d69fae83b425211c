#pragma once

// The history's SQL as the writer runs it: its tables, as a new file gets
// them, and the statements of a commit. Text alone, so that the floor the
// writer's cost is measured against runs exactly the same.

namespace history_sql {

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
inline constexpr char kRecordsTable[] = ORVO_RECORDS_COLUMNS;

inline constexpr char kSchema[] =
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
inline constexpr char kEventsSchema[] =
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
inline constexpr char kRecordsToVersion3[] =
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

// Version 4: each record's place in its unit's sequence, given as the
// commit writes it, and in each unit's cache row the last one given and
// how far the broker has taken them (the outbox's mark: null until the
// records topic is first in use). Added in place: older rows have seq 0,
// and were never promised to a broker.
inline constexpr char kToVersion4[] =
    "ALTER TABLE records ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE cache ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE cache ADD COLUMN sent_seq INTEGER;"
    "ALTER TABLE cache ADD COLUMN sent_epoch INTEGER;"
    "ALTER TABLE cache ADD COLUMN sent_id INTEGER;";


// The pragmas a new file is made with, before its first table: small pages
// (a commit writes whole pages), and pages of pruned rows given back.
inline constexpr char kNewFile[] = "PRAGMA page_size = 512; PRAGMA auto_vacuum = INCREMENTAL";
// Every writer's: write-ahead logging, a commit whole or absent after a crash.
inline constexpr char kWriting[] = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";
inline constexpr char kWriterCache[] = "PRAGMA cache_size = -256";
// A log started over from its beginning is cut to this on disk, in bytes
// (`PRAGMA journal_size_limit`).
inline constexpr long long kJournalSizeLimit = 4 * 1024 * 1024;

// The id is the next of the count, or past every id of the same device
// and second, should the clock have been set back over rows already kept.
inline constexpr char kAddRecord[] =
    "INSERT INTO records (dev_id, type_id, station, epoch, utc_offset, record, id, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6,"
    " max(?7, coalesce((SELECT max(id) + 1 FROM records WHERE dev_id = ?1 AND epoch = ?4), 0)), ?8)";
inline constexpr char kKeepCache[] =
    "INSERT OR REPLACE INTO cache (dev_id, type_id, station, time, epoch, record, seq, sent_seq, sent_epoch, sent_id)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace history_sql
