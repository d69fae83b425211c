// The cost of orvo-host's history per round: one transaction holding a
// unit's record row and its cache entry, in WAL mode, on the local disk.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "history_store.h"

namespace {

long long FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

void BM_HistoryRound(benchmark::State& state) {
    const std::string path = "/tmp/orvo-history-bench-" + std::to_string(getpid()) + ".db";
    const int units = static_cast<int>(state.range(0));
    std::string error;
    long long rounds = 0;
    {
        auto store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
        if (!store) {
            state.SkipWithError(error.c_str());
            return;
        }
        StoredRecord record;
        record.type_id = 1;
        record.bytes.assign(44, 0x5A);
        for (auto _ : state) {
            store->BeginRound();
            for (int u = 0; u < units; ++u) {
                record.dev_id = static_cast<unsigned>(u + 1);
                record.station = u + 1;
                record.epoch = 1797595200 + rounds * 5;
                record.time = "2026-12-18T12:00:00+00:00";
                store->AddRecord(record);
                store->KeepCache(record);
            }
            store->CommitRound(error);
            ++rounds;
        }
    }  // closed: the write-ahead log is checkpointed into the file
    const long long bytes = FileSize(path) + FileSize(path + "-wal");
    state.counters["disk_bytes_per_unit_round"] =
        rounds > 0 ? static_cast<double>(bytes) / static_cast<double>(rounds * units) : 0;
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}
BENCHMARK(BM_HistoryRound)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
