// orvo-host's own work against its floor, in user-space instructions per
// unit-round: valgrind's count (cachegrind, no cache simulation) of a run
// of 500 rounds less one of 100, for orvo-host and for floor_gateway, which
// does the same reads, rows, commits and state text on libmodbus, SQLite,
// libmosquitto and jsoncpp alone. The kernel's loopback work, which hides
// everything else in CPU time, is not counted, and the counts do not move
// from run to run. Each ratio is printed beside its goal and its figure
// before.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_broker.h"
#include "child_process.h"

namespace {

std::string Dir() { return BenchDir("orvo-instructions"); }

std::string TcpUnit() {
    static std::unique_ptr<BackgroundProcess> unit;
    static std::string address;
    if (!unit) {
        unit = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{ORVO_SIM_PATH, "--tcp=127.0.0.1:0", "--steady"});
        const std::size_t at = unit->first_line().find("127.0.0.1:");
        address = at == std::string::npos ? "" : unit->first_line().substr(at);
    }
    return address;
}

int BrokerPort() { return BenchBrokerPort(Dir()); }

// The instructions of a whole run, -1 when it could not be counted.
long long Instructions(std::vector<std::string> argv) {
    const std::string db = Dir() + "/history.db";
    for (const char* end : {"", "-wal", "-shm"}) unlink((db + end).c_str());
    argv.insert(argv.begin(), {"valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=/dev/null"});
    const ProcessResult run = RunProcess(argv, 900);
    const std::size_t at = run.err.find("I   refs:");
    if (run.exit_status != 0 || at == std::string::npos) {
        std::fprintf(stderr, "instructions_bench: %s\n", run.err.c_str());
        return -1;
    }
    std::string digits;
    for (std::size_t i = at + 9; i < run.err.size() && run.err[i] != '\n'; ++i)
        if (run.err[i] >= '0' && run.err[i] <= '9') digits += run.err[i];
    return std::stoll(digits);
}

// `args` with HISTORY and BROKER given their places.
std::vector<std::string> Placed(std::vector<std::string> args, bool url) {
    for (std::string& a : args) {
        if (a == "HISTORY") a = Dir() + "/history.db";
        if (a == "BROKER") a = (url ? "mqtt://127.0.0.1:" : "127.0.0.1:") + std::to_string(BrokerPort());
    }
    return args;
}

double PerRound(const std::vector<std::string>& argv) {
    constexpr int kFew = 100, kMany = 500;
    auto with_rounds = [&](int rounds) {
        std::vector<std::string> counted = argv;
        counted.insert(counted.end(), {"--rounds", std::to_string(rounds)});
        return Instructions(counted);
    };
    const long long few = with_rounds(kFew), many = with_rounds(kMany);
    return few < 0 || many < 0 ? -1 : static_cast<double>(many - few) / (kMany - kFew);
}

// `before`: the same ratio for the build before the numbers of a round
// were written without printf (commit f02f456, with ORVO_BENCH_HOST and
// ORVO_BENCH_PLUGIN), against the same floor.
void Ratio(benchmark::State& state, const std::vector<std::string>& ours, const std::vector<std::string>& floor,
           double goal, double before) {
    // ORVO_BENCH_HOST and ORVO_BENCH_PLUGIN: another build's, for its figures.
    const char* other_host = std::getenv("ORVO_BENCH_HOST");
    const char* other_plugin = std::getenv("ORVO_BENCH_PLUGIN");
    std::vector<std::string> host = {other_host ? other_host : ORVO_HOST_PATH, "--plugin",
                                     other_plugin ? other_plugin : ORVO_PLUGIN_PATH, "--tcp", TcpUnit(), "--interval", "0"};
    const std::vector<std::string> placed_ours = Placed(ours, true);
    host.insert(host.end(), placed_ours.begin(), placed_ours.end());
    std::vector<std::string> base = {ORVO_FLOOR_PATH, "--tcp", TcpUnit()};
    const std::vector<std::string> placed_floor = Placed(floor, false);
    base.insert(base.end(), placed_floor.begin(), placed_floor.end());
    for (auto _ : state) {
        const double a = PerRound(host), b = PerRound(base);
        state.counters["ours_kIr"] = a / 1000;
        state.counters["floor_kIr"] = b / 1000;
        state.counters["ratio"] = b > 0 ? a / b : 0;
        state.counters["goal"] = goal;
        state.counters["before"] = before;
        state.counters["met"] = a > 0 && b > 0 && a / b <= goal;
    }
}

void BM_InstructionsNoOutput(benchmark::State& state) { Ratio(state, {"--format", "none"}, {}, 1.10, 1.278); }
void BM_InstructionsHistory(benchmark::State& state) {
    Ratio(state, {"--format", "none", "--history", "HISTORY", "--commit-interval", "0"}, {"--history", "HISTORY"}, 1.3,
          1.265);
}
void BM_InstructionsMqtt(benchmark::State& state) {
    Ratio(state, {"--format", "none", "--mqtt", "BROKER"}, {"--mqtt", "BROKER"}, 1.10, 1.154);
}
void BM_InstructionsJsonLinesHistory(benchmark::State& state) {
    Ratio(state, {"--format", "jsonl", "--history", "HISTORY", "--commit-interval", "0"},
          {"--json", "--history", "HISTORY"}, 1.3, 1.208);
}

}  // namespace

BENCHMARK(BM_InstructionsNoOutput)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_InstructionsHistory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_InstructionsMqtt)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_InstructionsJsonLinesHistory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
