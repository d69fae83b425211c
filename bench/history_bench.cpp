// The cost of orvo-host's history per round: one transaction holding a
// unit's record row and its cache entry, in WAL mode, on the local disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "history_retention.h"
#include "history_store.h"

namespace {

long long FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

std::unique_ptr<HistoryStore> OpenForBench(const std::string& path, benchmark::State& state) {
    std::string error;
    auto store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
    if (!store) state.SkipWithError(error.c_str());
    return store;
}

StoredRecord BlankRecord() {
    StoredRecord record;
    record.type_id = 1;
    record.bytes.assign(44, 0x5A);
    return record;
}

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
    state.counters["disk_bytes_per_unit_round"] =
        rounds > 0 ? static_cast<double>(bytes) / static_cast<double>(rounds * units) : 0;
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}
BENCHMARK(BM_HistoryRound)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// --keep-days 30 on a history of 40 days of 3 units at a 5 s interval
// (2.07 million rows): each step of the prune is the most a round can wait
// for the store, whether it falls between rounds or after one.
void BM_PruneFortyDaysToThirty(benchmark::State& state) {
    const std::string path = "/tmp/orvo-prune-bench-" + std::to_string(getpid()) + ".db";
    constexpr long long kNow = 1797595200, kDay = 86400;
    constexpr int kUnits = 3;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
        std::string error;
        auto store = OpenForBench(path, state);
        if (!store) return;
        StoredRecord record = BlankRecord();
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

        HistoryRetention retention(*store, 30);
        const auto start = std::chrono::steady_clock::now();
        double worst_ms = 0;
        int steps = 0;
        for (auto now = start; retention.Busy(now) && steps < 1000000; ++steps) {
            const auto before = std::chrono::steady_clock::now();
            retention.Step(before, kNow);
            now = std::chrono::steady_clock::now();
            worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(now - before).count());
        }
        state.PauseTiming();
        state.counters["worst_step_ms"] = worst_ms;
        state.counters["steps"] = steps;
        state.counters["rows_pruned"] = static_cast<double>(retention.rows_pruned());
        state.counters["pages_before"] = static_cast<double>(pages_before);
        state.counters["pages_after"] = static_cast<double>(store->PageCount());
        store.reset();
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PruneFortyDaysToThirty)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
