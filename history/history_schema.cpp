// The history's schema: its tables as version 3 has them, the migrations
// from versions 1 and 2 in place, and the check that a file is ours.
#include "history_store.h"

#include <cstring>
#include <string>

#include <sqlite3.h>

#include "history_sql.h"
#include "tool_log.h"

using history_sql::kEventsSchema;
using history_sql::kNewFile;
using history_sql::kRecordsTable;
using history_sql::kRecordsToVersion3;
using history_sql::kSchema;
using history_sql::kToVersion4;
using history_sql::kWriting;

// Our two tables with exactly their columns, in order: a file whose tables
// only share our names is not ours.
bool HistoryStore::ColumnsAreOurs(int version) {
    static const struct {
        const char* table;
        const char* columns;
        int since;  // the schema version that brought it
        int until;  // the last version that kept it so
    } kTables[] = {{"records", "id,dev_id,type_id,station,time,epoch,record", 1, 2},
                   {"records", "dev_id,epoch,id,type_id,station,utc_offset,record", 3, 3},
                   {"records", "dev_id,epoch,id,type_id,station,utc_offset,record,seq", 4, kSchemaVersion},
                   {"cache", "dev_id,type_id,station,time,epoch,record", 1, 3},
                   {"cache", "dev_id,type_id,station,time,epoch,record,seq,sent_seq,sent_epoch,sent_id", 4, kSchemaVersion},
                   {"events", "id,dev_id,station,time,epoch,state,previous,failed_rounds,cause", 2, kSchemaVersion}};
    for (const auto& expected : kTables) {
        if (expected.since > version || expected.until < version) continue;
        Statement query;
        const std::string sql = std::string("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('") +
                                expected.table + "') ORDER BY cid)";
        bool same = query.Prepare(db_, sql.c_str()) &&
                    sqlite3_step(query) == SQLITE_ROW && sqlite3_column_text(query, 0) != nullptr &&
                    std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), expected.columns) == 0;
        if (!same) return false;
    }
    return true;
}

void HistoryStore::CheckAtStart(bool whole) {
    if (whole) {
        WarnOfDamage();
        return;
    }
    if (left_open_)
        Log(LogLevel::Warning, "orvo-host: history %s was not closed by its last writer (a crash, a kill or a power "
            "cut): its log is replayed; --check-history reads the whole file for damage", path_.c_str());
}

// A damaged page is named when the start is asked to look for one, so
// that the rows it holds are not found missing months later; the writer
// goes on, appending to what is sound.
void HistoryStore::WarnOfDamage() {
    Statement query;
    if (query.Prepare(db_, "PRAGMA quick_check(1)") &&
        sqlite3_step(query) == SQLITE_ROW) {
        const auto* result = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        if (result != nullptr && std::strcmp(result, "ok") != 0)
            Log(LogLevel::Error, "orvo-host: history %s is damaged (%s); new rounds are still stored",
                         path_.c_str(), result);
    }
}

// A new file gets the schema; a file of ours is taken as it is; anything
// else (not a database, another layout, a later version) is refused before
// a byte of it is written.
bool HistoryStore::CheckSchema(Access access, std::string& error) {
    Statement query;
    if (!query.Prepare(db_, "SELECT (SELECT count(*) FROM sqlite_master), "
                                "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                "name IN ('records', 'cache')), "
                                "(SELECT user_version FROM pragma_user_version)") ||
        sqlite3_step(query) != SQLITE_ROW) {
        error = Failure("not a history database");
        return false;
    }
    const int objects = sqlite3_column_int(query, 0), ours = sqlite3_column_int(query, 1),
              version = sqlite3_column_int(query, 2);
    query.Finalize();  // the read ends before the file is set up or changed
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
    if (empty && !Execute(kNewFile, error)) return false;
    // Write-ahead logging: a reader never blocks the rounds, and a commit is
    // whole or absent after a crash.
    if (!Execute(kWriting, error)) return false;
    if (!Execute("BEGIN IMMEDIATE", error)) {
        error += " (cannot be written)";
        return false;
    }
    const bool made = empty ? Execute(kRecordsTable, error) && Execute(kSchema, error)
                            : version >= 3 || Execute(kRecordsToVersion3, error);
    if (!made || (version < 2 && !Execute(kEventsSchema, error)) || (version < 4 && !Execute(kToVersion4, error)) ||
        !Execute("PRAGMA user_version = 4", error)) {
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
    }
    if (!empty && version < 4)
        Log(LogLevel::Info, "orvo-host: history %s brought from schema version %d to 4", path_.c_str(), version);
    return FindNextId(error) && LoadSequences(error);
}

// The next record's id: past the newest of every device, each found at the
// end of the device's rows.
