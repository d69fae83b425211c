// Heap allocations per unit-round in steady state: orvo-host, its line code
// and the plug-in, over TCP and RTU, with a history and with MQTT. Each
// figure is a long run less a short one, so that what the start allocates
// counts for nothing; the goal is 0. SQLite's and libmosquitto's own
// allocations (malloc) are theirs, not counted: operator new is.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_broker.h"
#include "child_process.h"

namespace {

std::string Dir() { return BenchDir("orvo-allocations"); }

int BrokerPort() { return BenchBrokerPort(Dir()); }

enum class LineKind { Tcp, Rtu };

// The simulated units, two stations, for the whole run of each line kind.
std::vector<std::string> Line(LineKind kind) {
    static std::unique_ptr<BackgroundProcess> units[2];
    std::unique_ptr<BackgroundProcess>& unit = units[kind == LineKind::Tcp ? 0 : 1];
    if (!unit)
        unit = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            ORVO_SIM_PATH, kind == LineKind::Tcp ? "--tcp=127.0.0.1:0" : "--pty", "--unit", "1,2"});
    const std::string& ready = unit->first_line();
    if (kind == LineKind::Rtu) return {"--rtu", ready};
    const std::size_t at = ready.find("127.0.0.1:");
    return {"--tcp", at == std::string::npos ? "" : ready.substr(at)};
}

// Each run starts without a history file: a second run's start would read
// the first one's records back.
long Allocations(const std::vector<std::string>& args, int rounds) {
    const std::string out = Dir() + "/allocations";
    unlink(out.c_str());
    for (const char* end : {"", "-wal", "-shm"}) unlink((Dir() + "/history.db" + end).c_str());
    std::vector<std::string> argv = {"env", "ORVO_ALLOCATIONS_OUT=" + out, ORVO_COUNTED_HOST_PATH,
                                     "--plugin", ORVO_PLUGIN_PATH, "--rounds", std::to_string(rounds),
                                     "--interval", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult run = RunProcess(argv, 600);
    long count = -1;
    if (run.exit_status == 0) std::ifstream(out) >> count;
    else std::fprintf(stderr, "allocation_bench: %s\n", run.err.c_str());
    return count;
}

void PerUnitRound(benchmark::State& state, LineKind kind, std::vector<std::string> outputs) {
    const bool tcp = kind == LineKind::Tcp;
    // Both runs long enough that what a start does late (the broker's
    // connection, the first commits) is behind them.
    const int few = tcp ? 6000 : 20, many = tcp ? 12000 : 40;
    const std::string db = Dir() + "/history.db";
    for (std::string& a : outputs) {
        if (a == "HISTORY") a = db;
        if (a == "BROKER") a = "mqtt://127.0.0.1:" + std::to_string(BrokerPort());
    }
    std::vector<std::string> args = Line(kind);
    args.insert(args.end(), {"--unit", "1,2", "--format", "none"});
    args.insert(args.end(), outputs.begin(), outputs.end());
    for (auto _ : state) {
        // The least of three runs of each: a connect or a subscription
        // that lands later in one run than another allocates a few times
        // once, not per round.
        long short_run = -1, long_run = -1;
        for (int i = 0; i < 3; ++i) {
            const long a = Allocations(args, few), b = Allocations(args, many);
            if (a >= 0 && (short_run < 0 || a < short_run)) short_run = a;
            if (b >= 0 && (long_run < 0 || b < long_run)) long_run = b;
        }
        const double per_unit_round = static_cast<double>(long_run - short_run) / (2.0 * (many - few));
        state.counters["allocations"] = per_unit_round;
        state.counters["goal"] = 0;
        state.counters["met"] = short_run >= 0 && long_run >= 0 && per_unit_round <= 0;
    }
}

void BM_AllocationsTcp(benchmark::State& state) { PerUnitRound(state, LineKind::Tcp, {}); }
void BM_AllocationsTcpHistory(benchmark::State& state) {
    PerUnitRound(state, LineKind::Tcp, {"--history", "HISTORY", "--commit-interval", "0"});
}
void BM_AllocationsTcpMqtt(benchmark::State& state) { PerUnitRound(state, LineKind::Tcp, {"--mqtt", "BROKER"}); }
void BM_AllocationsRtuHistory(benchmark::State& state) {
    PerUnitRound(state, LineKind::Rtu, {"--history", "HISTORY", "--commit-interval", "0"});
}
void BM_AllocationsRtuMqtt(benchmark::State& state) { PerUnitRound(state, LineKind::Rtu, {"--mqtt", "BROKER"}); }

}  // namespace

BENCHMARK(BM_AllocationsTcp)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AllocationsTcpHistory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AllocationsTcpMqtt)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AllocationsRtuHistory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AllocationsRtuMqtt)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
