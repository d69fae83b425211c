// The cost of orvo-host's history per round: one transaction holding a
// unit's record row and its cache entry, in WAL mode, on the local disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "history_export.h"
#include "history_retention.h"
#include "history_store.h"

namespace {

// A path that cannot be stat'ed counts as 0 bytes, so a write-ahead log that no longer exists adds
// nothing to a sum of sizes.
long long FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// A null return has already marked the benchmark as failed with the store's own message. Callers
// only have to return at once, also from inside the timing loop, which the library requires to be
// left after SkipWithError.
std::unique_ptr<HistoryStore> OpenForBench(const std::string& path, benchmark::State& state) {
    std::string error;
    auto store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
    if (!store) state.SkipWithError(error.c_str());
    return store;
}

// The payload is 44 bytes because the floor's table checks for exactly that length, so both sides
// of the comparison write rows of the same size. Callers set the unit, station and epoch before
// they add the record.
StoredRecord BlankRecord() {
    StoredRecord record;
    record.type_id = 1;
    record.bytes.assign(44, 0x5A);
    return record;
}

// Each iteration is one round: a record row and a cache entry for each unit, then a single commit.
// The epoch moves on by 5 with each round, so no unit has two records at the same epoch.
void BM_HistoryRound(benchmark::State& state) {
    const std::string path = "/tmp/orvo-history-bench-" + std::to_string(getpid()) + ".db";
    const int units = static_cast<int>(state.range(0));
    std::string error;
    long long rounds = 0;
    {
        auto store = OpenForBench(path, state);
        if (!store) return;
        StoredRecord record = BlankRecord();
        for (auto _ : state) {
            for (int u = 0; u < units; ++u) {
                record.dev_id = static_cast<unsigned>(u + 1);
                record.station = u + 1;
                record.epoch = 1797595200 + rounds * 5;
                record.time = "2026-12-18T12:00:00+00:00";
                store->AddRecord(record);
                store->KeepCache(record);
            }
            store->Commit(error);
            ++rounds;
        }
    }  // closed: the write-ahead log is checkpointed into the file
    const long long bytes = FileSize(path) + FileSize(path + "-wal");
    // The whole file is shared out over the unit-rounds, schema and cache rows included, so those
    // fixed parts weigh less the more rounds ran. With 3 units and 1,000 rounds, 720,000 bytes on
    // disk would give 240 per unit-round. The test for zero rounds avoids a division by zero.
    state.counters["disk_bytes_per_unit_round"] =
        rounds > 0 ? static_cast<double>(bytes) / static_cast<double>(rounds * units) : 0;
    // The library may call this function several times with growing iteration counts, so the
    // database and its two side files are removed here to let the next call start from an empty
    // history.
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}
BENCHMARK(BM_HistoryRound)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Bytes the process has handed to write(2) so far: the log's frames and
// the checkpoints' pages, what the flash is given to write.
long long WrittenBytes() {
    std::FILE* io = std::fopen("/proc/self/io", "r");
    long long bytes = 0;
    char line[128];
    // Lines with another label fail to match and leave the count untouched, and reading stops at
    // the first match. The result is 0 if the file cannot be opened.
    while (io != nullptr && std::fgets(line, sizeof line, io) != nullptr)
        if (std::sscanf(line, "wchar: %lld", &bytes) == 1) break;
    if (io != nullptr) std::fclose(io);
    return bytes;
}

// The flash a unit-round costs at the service's settings (a round a
// second, a commit every 10 s), checkpoints included: the records alone,
// and with the records topic's outbox, which reads each commit's records
// back and keeps each unit's mark of what the broker took. Its figure
// before the outbox is the same run on the history before seq and marks.
void BM_FlashPerUnitRound(benchmark::State& state) {
    const std::string path = "/tmp/orvo-flash-bench-" + std::to_string(getpid()) + ".db";
    const int units = static_cast<int>(state.range(0));
    const bool outbox = state.range(1) != 0;
    // 3,600 rounds with a commit every 10 make 360 commits. The round count is a multiple of 10,
    // so the last round also commits and no records are left pending when the store closes.
    constexpr int kRounds = 3600, kRoundsACommit = 10;
    double per_unit_round = 0;
    for (auto _ : state) {
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
        std::string error;
        // The count is taken before the store opens and compared after the scope below has closed
        // it, so creating the schema and whatever is written at closing are both part of the
        // figure.
        const long long before = WrittenBytes();
        {
            auto store = OpenForBench(path, state);
            if (!store) return;
            StoredRecord record = BlankRecord();
            std::vector<HistoryStore::OutboxRecord> read;
            for (int round = 0; round < kRounds; ++round) {
                for (int u = 0; u < units; ++u) {
                    record.dev_id = static_cast<unsigned>(u + 1);
                    record.station = u + 1;
                    record.epoch = 1797595200 + round;
                    // The first byte differs from one round to the next, so successive payloads
                    // are not identical. It wraps at 256: round 256 writes 0 again.
                    record.bytes[0] = static_cast<std::uint8_t>(round);
                    store->AddRecord(record);
                    store->KeepCache(record);
                }
                // The test uses round + 1 because rounds count from 0: rounds 9, 19 and so on up
                // to 3599 go on to the commit, the others stop here.
                if ((round + 1) % kRoundsACommit != 0) continue;
                store->Commit(error);
                if (!outbox) continue;
                for (int u = 0; u < units; ++u) {
                    const unsigned dev = static_cast<unsigned>(u + 1);
                    // Each unit has its own mark. It is fetched from the store after each commit,
                    // not kept in a local variable, so the cost of looking it up is part of the
                    // run.
                    const HistoryStore::OutboxMark mark = store->SentMark(dev);
                    const int n = store->Unsent(dev, mark, mark.seq, 64, read, error);
                    // The last of the n records read becomes the unit's new mark, so the next pass
                    // starts after it. When n is 0 or negative there is no last record, and the
                    // mark stays where it was.
                    if (n > 0) store->MarkSent(dev, {read[n - 1].seq, read[n - 1].record.epoch, read[n - 1].id});
                }
            }
        }
        // For 8 units the divisor is 3,600 * 8 = 28,800 unit-rounds.
        per_unit_round = static_cast<double>(WrittenBytes() - before) / (static_cast<double>(kRounds) * units);
    }
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
    state.counters["written_bytes_per_unit_round"] = per_unit_round;
    // The same run on the history before seq and the marks (the tree at
    // 4184d35), per unit-round: 1 unit, and 8.
    const double before_outbox = units == 1 ? 668.6 : 887.4;
    state.counters["before_outbox"] = before_outbox;
    state.counters["ratio_to_before"] = per_unit_round / before_outbox;
    state.counters["goal_ratio"] = 1.10;
    // The limit follows from the earlier figure: for 1 unit it is 668.6 * 1.10, about 735 bytes,
    // and for 8 units 887.4 * 1.10, about 976.
    state.counters["met"] = per_unit_round / before_outbox <= 1.10;
}
// The pairs are the number of units and whether the outbox runs. One iteration is enough, as it
// already holds 3,600 rounds, and the figure kept is that of the last iteration.
BENCHMARK(BM_FlashPerUnitRound)->Args({1, 0})->Args({1, 1})->Args({8, 0})->Args({8, 1})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --keep-days 30 on a history of 40 days of 3 units at a 5 s interval
// (2.07 million rows): each step of the prune is the most a round can wait
// for the store, whether it falls between rounds or after one.
void BM_PruneFortyDaysToThirty(benchmark::State& state) {
    const std::string path = "/tmp/orvo-prune-bench-" + std::to_string(getpid()) + ".db";
    constexpr long long kNow = 1797595200, kDay = 86400;
    constexpr int kUnits = 3;
    for (auto _ : state) {
        // Filling the history takes far more work than is meant to be measured, so the timer
        // stands still until the rows are committed.
        state.PauseTiming();
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
        std::string error;
        auto store = OpenForBench(path, state);
        if (!store) return;
        StoredRecord record = BlankRecord();
        // 40 days at one record every 5 s are 691,200 epochs, and with 3 units 2,073,600 rows.
        for (long long epoch = kNow - 40 * kDay; epoch < kNow; epoch += 5) {
            for (int u = 0; u < kUnits; ++u) {
                record.dev_id = static_cast<unsigned>(u + 1);
                record.station = u + 1;
                record.epoch = epoch;
                record.time = "2026-12-18T12:00:00+00:00";
                store->AddRecord(record);
            }
        }
        store->Commit(error);
        const long long pages_before = store->PageCount();
        state.ResumeTiming();

        // The wall-clock time handed over is the constant kNow, here and at each step, so which
        // rows are too old does not depend on the day the benchmark runs. The steady clock is the
        // real one.
        HistoryRetention retention(*store, 30, kNow, std::chrono::steady_clock::now());
        const auto start = std::chrono::steady_clock::now();
        double worst_ms = 0;
        int steps = 0;
        // The loop ends when retention has no more work at the time given, which is why `now` is
        // refreshed after each step. The cap of 1,000,000 steps ends a run in which Busy never
        // turns false.
        for (auto now = start; retention.Busy(now) && steps < 1000000; ++steps) {
            const auto before = std::chrono::steady_clock::now();
            retention.Step(before, kNow);
            now = std::chrono::steady_clock::now();
            worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(now - before).count());
        }
        state.PauseTiming();
        state.counters["worst_step_ms"] = worst_ms;
        state.counters["goal_ms"] = 20;
        state.counters["met"] = worst_ms <= 20;
        state.counters["steps"] = steps;
        // Ten of the forty days lie beyond the limit, so about 10 * 17,280 * 3 = 518,400 rows are
        // to be expected here. A figure far from that means the prune stopped early or cut too
        // deep.
        state.counters["rows_pruned"] = static_cast<double>(retention.rows_pruned());
        state.counters["pages_before"] = static_cast<double>(pages_before);
        state.counters["pages_after"] = static_cast<double>(store->PageCount());
        // The store is closed before its files are unlinked, so closing cannot write to files that
        // have lost their names.
        store.reset();
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PruneFortyDaysToThirty)->Iterations(1)->Unit(benchmark::kSecond);

// This is CPU time of the whole process, user and system, over all its threads. Time spent waiting
// for the disk does not count, which keeps the comparison with the floor on the work done.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The floor of a history round: SQLite alone, the same file layout and the
// same two statements (the row, the cache entry) in one transaction, each
// prepared once.
class FloorHistory {
public:
    explicit FloorHistory(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        // The order matters: SQLite takes the page size only before the database switches to WAL,
        // and auto_vacuum only before the first table exists. The tables are created without IF
        // NOT EXISTS, so the path must not hold an earlier database. They must also exist before
        // the statements below are prepared against them.
        sqlite3_exec(db_,
                     "PRAGMA page_size = 512; PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL;"
                     "PRAGMA synchronous = NORMAL;"
                     "CREATE TABLE records (dev_id INTEGER NOT NULL, epoch INTEGER NOT NULL, id INTEGER NOT NULL,"
                     " type_id INTEGER NOT NULL, station INTEGER NOT NULL, utc_offset INTEGER NOT NULL,"
                     " record BLOB NOT NULL CHECK (length(record) = 44), PRIMARY KEY (dev_id, epoch, id)) WITHOUT ROWID;"
                     "CREATE TABLE cache (dev_id INTEGER PRIMARY KEY, type_id INTEGER NOT NULL, station INTEGER NOT NULL,"
                     " time TEXT NOT NULL, epoch INTEGER NOT NULL, record BLOB NOT NULL);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "BEGIN IMMEDIATE", -1, &begin_, nullptr);
        sqlite3_prepare_v2(db_, "COMMIT", -1, &commit_, nullptr);
        // The id is the larger of the caller's counter and one more than the highest id stored for
        // that unit and epoch. With a counter of 7 and no such row, the subquery gives NULL,
        // coalesce turns it into 0 and the id is 7; with a stored id of 9 it would be 10. ?1
        // serves as both unit and station.
        sqlite3_prepare_v2(db_,
                           "INSERT INTO records (dev_id, type_id, station, epoch, utc_offset, record, id)"
                           " VALUES (?1, 1, ?1, ?2, 0, ?3, max(?4, coalesce((SELECT max(id) + 1 FROM records"
                           " WHERE dev_id = ?1 AND epoch = ?2), 0)))",
                           -1, &insert_, nullptr);
        // dev_id is the primary key, so a unit's new entry replaces its old one and the table
        // stays at one row per unit. The values follow the column order of the table: ?2 is the
        // time, ?3 the epoch, ?4 the record.
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO cache VALUES (?1, 1, ?1, ?2, ?3, ?4)", -1, &cache_, nullptr);
    }
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones. Finalizing a null statement does nothing.
    ~FloorHistory() {
        for (sqlite3_stmt* statement : {begin_, commit_, insert_, cache_}) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    // All units share one transaction, so a round costs one commit however many units there are.
    // `record` must point to at least 44 readable bytes.
    void Round(int units, long long epoch, const std::uint8_t* record) {
        Step(begin_);
        for (int u = 1; u <= units; ++u) {
            sqlite3_bind_int(insert_, 1, u);
            sqlite3_bind_int64(insert_, 2, epoch);
            // SQLITE_STATIC makes SQLite keep the pointer without copying, so the buffer has to
            // stay valid and unchanged until the statement has been stepped.
            sqlite3_bind_blob(insert_, 3, record, 44, SQLITE_STATIC);
            sqlite3_bind_int64(insert_, 4, ++id_);
            Step(insert_);
            sqlite3_bind_int(cache_, 1, u);
            sqlite3_bind_text(cache_, 2, "2026-12-18T12:00:00+00:00", -1, SQLITE_STATIC);
            sqlite3_bind_int64(cache_, 3, epoch);
            sqlite3_bind_blob(cache_, 4, record, 44, SQLITE_STATIC);
            Step(cache_);
        }
        Step(commit_);
    }

private:
    // None of the four statements returns rows, so a single step runs each to its end. The reset
    // makes it ready for the next round; bound values survive it, and Round binds them anew each
    // time.
    static void Step(sqlite3_stmt* statement) {
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *insert_ = nullptr, *cache_ = nullptr;
    long long id_ = 0;
};

// The history's own CPU per unit-round against the floor's, a commit per
// round, best of 3 interleaved runs of 2,000 rounds each.
void BM_HistoryRoundAgainstFloor(benchmark::State& state) {
    const int units = static_cast<int>(state.range(0));
    const std::string ours_path = "/tmp/orvo-history-ours-" + std::to_string(getpid()) + ".db",
                      floor_path = "/tmp/orvo-history-floor-" + std::to_string(getpid()) + ".db";
    constexpr int kRounds = 2000;
    auto remove = [](const std::string& path) {
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
    };
    for (auto _ : state) {
        // The starting values are larger than any real run, so the first run's time replaces them
        // and later runs can only lower it.
        double ours = 1e9, floor = 1e9;
        for (int run = 0; run < 3; ++run) {
            // Both histories start empty in each run, so no run pays for a larger table than
            // another.
            remove(ours_path);
            remove(floor_path);
            {
                auto store = OpenForBench(ours_path, state);
                if (!store) return;
                StoredRecord record = BlankRecord();
                std::string error;
                // The clock starts once the store is open and is read again before the scope
                // closes it. Creating the schema and closing are thus left out, as they are for
                // the floor below.
                const double began = CpuSeconds();
                for (int round = 0; round < kRounds; ++round) {
                    for (int u = 1; u <= units; ++u) {
                        record.dev_id = static_cast<unsigned>(u);
                        record.station = u;
                        record.epoch = 1797595200 + round * 5;
                        store->AddRecord(record);
                        store->KeepCache(record);
                    }
                    store->Commit(error);
                }
                ours = std::min(ours, CpuSeconds() - began);
            }
            {
                FloorHistory history(floor_path);
                const std::vector<std::uint8_t> record(44, 0x5A);
                const double began = CpuSeconds();
                for (int round = 0; round < kRounds; ++round) history.Round(units, 1797595200 + round * 5, record.data());
                floor = std::min(floor, CpuSeconds() - began);
            }
        }
        // Turns seconds for a whole run into microseconds per unit-round: with 3 units there are
        // 6,000 unit-rounds, so 0.06 s comes out as 10. The ratio needs no such scaling.
        const double per = 1e6 / (kRounds * units);
        state.counters["ours_us"] = ours * per;
        state.counters["floor_us"] = floor * per;
        state.counters["ratio"] = ours / floor;
        state.counters["goal"] = 1.2;
        state.counters["met"] = ours / floor <= 1.2;
    }
    remove(ours_path);
    remove(floor_path);
}
BENCHMARK(BM_HistoryRoundAgainstFloor)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

// A 1-hour window of one device among a million records, decoded to CSV,
// against the same rows read by the indexed statement and printed as
// SQLite's shell prints them.
void BM_WindowOneHourAgainstIndexedSql(benchmark::State& state) {
    const std::string path = "/tmp/orvo-window-bench-" + std::to_string(getpid()) + ".db";
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
    constexpr long long kFirst = 1797595200;
    {
        auto store = OpenForBench(path, state);
        if (!store) return;
        StoredRecord record = BlankRecord();
        std::string error;
        for (int i = 0; i < 1000000; ++i) {
            record.dev_id = 1;
            record.epoch = kFirst + i * 5;
            store->AddRecord(record);
            // A commit every 10,000 records splits the million into 100 transactions. The last
            // falls on i = 999,999, so the commit after the loop matters only for a count that is
            // no multiple of 10,000.
            if (i % 10000 == 9999) store->Commit(error);
        }
        store->Commit(error);
    }
    HistoryFilter window;
    window.dev_id = 1;
    // The window starts at record 400,000, well inside the data, so neither side can gain from
    // reading at an end of the table. At 5 s a record, the inclusive BETWEEN below finds 3,600 / 5
    // + 1 = 721 rows.
    window.since = kFirst + 2000000;
    window.until = *window.since + 3600;
    // Output goes to the null device, so formatting the rows is measured but not the speed of a
    // disk or terminal.
    std::FILE* out = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        double ours = 1e9, floor = 1e9;
        for (int run = 0; run < 3; ++run) {
            {
                // This comparison uses elapsed time, and the clock starts before the database is
                // opened on both sides, so opening it and preparing the query count too.
                const auto began = std::chrono::steady_clock::now();
                std::string error;
                auto store = HistoryStore::Open(path, HistoryStore::Access::ReadOnly, error);
                ExportHistory(*store, window, HistoryFormat::Csv, out, nullptr, error);
                ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            }
            {
                const auto began = std::chrono::steady_clock::now();
                sqlite3* db = nullptr;
                sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
                sqlite3_stmt* query = nullptr;
                sqlite3_prepare_v2(db, "SELECT * FROM records WHERE dev_id = ?1 AND epoch BETWEEN ?2 AND ?3 ORDER BY epoch, id",
                                   -1, &query, nullptr);
                sqlite3_bind_int(query, 1, 1);
                sqlite3_bind_int64(query, 2, *window.since);
                sqlite3_bind_int64(query, 3, *window.until);
                while (sqlite3_step(query) == SQLITE_ROW) {
                    for (int c = 0; c < sqlite3_column_count(query); ++c) {
                        const unsigned char* text = sqlite3_column_text(query, c);
                        // SQLite returns a null pointer for a NULL column, which is printed as an
                        // empty field. A comma precedes each column but the first.
                        std::fprintf(out, c == 0 ? "%s" : ",%s", text != nullptr ? reinterpret_cast<const char*>(text) : "");
                    }
                    std::fputs("\r\n", out);
                }
                sqlite3_finalize(query);
                sqlite3_close(db);
                floor = std::min(floor, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            }
        }
        state.counters["ours_ms"] = ours * 1e3;
        state.counters["floor_ms"] = floor * 1e3;
        state.counters["ratio"] = ours / floor;
        state.counters["goal"] = 2.0;
        state.counters["met"] = ours / floor <= 2.0;
    }
    std::fclose(out);
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}
BENCHMARK(BM_WindowOneHourAgainstIndexedSql)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// This defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
