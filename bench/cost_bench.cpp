// orvo-host against its floor, side by side: each figure is the best of 3
// runs of each, interleaved, and printed as a ratio beside its goal. The
// floor (floor_gateway, floor_export) does the same reads, rows and texts
// on libmodbus, SQLite and jsoncpp, and nothing of ours.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_broker.h"
#include "bench_history.h"
#include "child_process.h"

namespace {

struct Cost {
    double cpu_s = 0;   // user and system
    double wall_s = 0;
    long max_rss_kb = 0;
    int status = -1;
};

// Runs argv to its end, its standard output to `out` (or /dev/null).
Cost Measure(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        dup2(to, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    Cost cost;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cost.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    cost.cpu_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    cost.max_rss_kb = usage.ru_maxrss;
    cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return cost;
}

std::string Dir() {
    static const std::string dir = [] {
        char name[] = "/tmp/orvo-cost-XXXXXX";
        return std::string(mkdtemp(name));
    }();
    return dir;
}

void Remove(const std::string& path) {
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}

// The simulated unit (or eight) on a loopback port, for the whole run.
std::string TcpUnit() {
    static std::unique_ptr<BackgroundProcess> unit;
    static std::string address;
    if (!unit) {
        unit = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{ORVO_SIM_PATH, "--tcp=127.0.0.1:0", "--steady", "--unit", "1,2,3,4,5,6,7,8"});
        const std::size_t at = unit->first_line().find("127.0.0.1:");
        address = at == std::string::npos ? "" : unit->first_line().substr(at);
    }
    return address;
}

std::vector<std::string> Host(std::vector<std::string> args) {
    args.insert(args.begin(), {ORVO_HOST_PATH, "--plugin", ORVO_PLUGIN_PATH});
    return args;
}

// Best of 3 interleaved: the least of each, so that a busy moment of the
// machine counts against neither.
std::pair<Cost, Cost> BestOfThree(const std::function<Cost()>& ours, const std::function<Cost()>& floor) {
    Cost best_ours, best_floor;
    for (int i = 0; i < 3; ++i) {
        const Cost a = ours(), b = floor();
        if (i == 0 || a.cpu_s < best_ours.cpu_s) best_ours = a;
        if (i == 0 || b.cpu_s < best_floor.cpu_s) best_floor = b;
    }
    return {best_ours, best_floor};
}

void Report(benchmark::State& state, const char* unit, double ours, double floor, double goal) {
    state.counters[std::string("ours_") + unit] = ours;
    state.counters[std::string("floor_") + unit] = floor;
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["goal"] = goal;
    state.counters["met"] = floor > 0 && ours / floor <= goal;
}

// The CPU of a round alone: a run of `rounds` less a run of `few`, so that
// what a start costs (loading 26 shared libraries, opening the history)
// counts against neither side.
Cost PerRound(const std::function<Cost(int)>& run, int few, int rounds) {
    const Cost short_run = run(few), long_run = run(rounds);
    Cost cost = long_run;
    cost.cpu_s = (long_run.cpu_s - short_run.cpu_s) / (rounds - few);
    return cost;
}

constexpr int kTcpRounds = 3000;

// CPU per unit-round over loopback TCP, one unit, no pause between rounds.
void CpuPerRound(benchmark::State& state, const std::vector<std::string>& host_args,
                 const std::vector<std::string>& floor_args, bool history, double goal) {
    const std::string address = TcpUnit();
    const std::string ours_db = Dir() + "/ours.db", floor_db = Dir() + "/floor.db";
    auto ours_run = [&](int rounds) {
        Remove(ours_db);
        std::vector<std::string> args = {"--tcp", address, "--rounds", std::to_string(rounds), "--interval", "0"};
        args.insert(args.end(), host_args.begin(), host_args.end());
        if (history) args.insert(args.end(), {"--history", ours_db, "--commit-interval", "0"});
        return Measure(Host(args));
    };
    auto floor_run = [&](int rounds) {
        Remove(floor_db);
        std::vector<std::string> args = {ORVO_FLOOR_PATH, "--tcp", address, "--rounds", std::to_string(rounds)};
        args.insert(args.end(), floor_args.begin(), floor_args.end());
        if (history) args.insert(args.end(), {"--history", floor_db});
        return Measure(args);
    };
    for (auto _ : state) {
        auto [ours, floor] = BestOfThree([&] { return PerRound(ours_run, kTcpRounds / 10, kTcpRounds); },
                                         [&] { return PerRound(floor_run, kTcpRounds / 10, kTcpRounds); });
        Report(state, "us", ours.cpu_s * 1e6, floor.cpu_s * 1e6, goal);
    }
}

void BM_CpuNoOutputWithHistory(benchmark::State& state) {
    CpuPerRound(state, {"--format", "none"}, {}, true, 1.10);
}
void BM_CpuJsonLines(benchmark::State& state) { CpuPerRound(state, {"--format", "jsonl"}, {"--json"}, false, 1.10); }
void BM_CpuNoOutputNoHistory(benchmark::State& state) { CpuPerRound(state, {"--format", "none"}, {}, false, 1.10); }

// Over a pseudo-terminal at 9600 baud, as a serial line is.
void BM_CpuRtuPty(benchmark::State& state) {
    for (auto _ : state) {
        BackgroundProcess unit({ORVO_SIM_PATH, "--pty", "--steady"});
        auto ours_run = [&](int rounds) {
            return Measure(Host({"--rtu", unit.first_line(), "--rounds", std::to_string(rounds), "--interval", "0",
                                 "--format", "none"}));
        };
        auto floor_run = [&](int rounds) {
            return Measure({ORVO_FLOOR_PATH, "--rtu", unit.first_line(), "--rounds", std::to_string(rounds)});
        };
        auto [ours, floor] = BestOfThree([&] { return PerRound(ours_run, 5, 35); },
                                         [&] { return PerRound(floor_run, 5, 35); });
        Report(state, "us", ours.cpu_s * 1e6, floor.cpu_s * 1e6, 1.3);
        // libmodbus sends each request the moment the answer is in; the
        // line asks for 3.5 characters of silence first, which orvo-host
        // keeps: the floor that keeps it too.
        auto gap_run = [&](int rounds) {
            return Measure({ORVO_FLOOR_PATH, "--rtu", unit.first_line(), "--rounds", std::to_string(rounds), "--frame-gap"});
        };
        const Cost gap_floor = BestOfThree([&] { return PerRound(gap_run, 5, 35); },
                                           [&] { return PerRound(gap_run, 5, 35); }).first;
        state.counters["floor_gap_us"] = gap_floor.cpu_s * 1e6;
        state.counters["ratio_gap"] = ours.cpu_s / gap_floor.cpu_s;
    }
}

// Bytes that reach the history file and its -wal, counted from the system
// calls: per unit-round at a 5 s interval with the default 10 s commits
// (scaled: 0.05 s and 0.1 s, two rounds per commit all the same). The
// floor is one plain insert per round.
long long HistoryBytes(const std::vector<std::string>& argv, const std::string& db) {
    const std::string trace = Dir() + "/writes.trace";
    std::vector<std::string> traced = {"strace", "-f", "-y", "-qq", "-e", "trace=write,pwrite64,writev,pwritev", "-o", trace};
    traced.insert(traced.end(), argv.begin(), argv.end());
    Measure(traced);
    std::ifstream in(trace);
    long long bytes = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("<" + db + ">") == std::string::npos && line.find("<" + db + "-wal>") == std::string::npos) continue;
        const std::size_t equals = line.rfind("= ");
        if (equals != std::string::npos) bytes += std::atoll(line.c_str() + equals + 2);
    }
    return bytes;
}

void BM_FlashBytesPerUnitRound(benchmark::State& state) {
    const std::string address = TcpUnit();
    const int rounds = 200;
    const std::string ours_db = Dir() + "/flash-ours.db", floor_db = Dir() + "/flash-floor.db";
    for (auto _ : state) {
        Remove(ours_db);
        Remove(floor_db);
        // A first run makes the file, so that only the rounds count.
        Measure(Host({"--tcp", address, "--rounds", "1", "--format", "none", "--history", ours_db}));
        Measure({ORVO_FLOOR_PATH, "--tcp", address, "--rounds", "1", "--history", floor_db});
        const long long ours = HistoryBytes(Host({"--tcp", address, "--rounds", std::to_string(rounds), "--interval", "0.05",
                                                  "--commit-interval", "0.1", "--format", "none", "--history", ours_db}),
                                            ours_db);
        const long long floor =
            HistoryBytes({ORVO_FLOOR_PATH, "--tcp", address, "--rounds", std::to_string(rounds), "--history", floor_db}, floor_db);
        state.counters["ours_B"] = static_cast<double>(ours) / rounds;
        state.counters["floor_B"] = static_cast<double>(floor) / rounds;
        state.counters["goal_B"] = 1536;
        state.counters["met"] = static_cast<double>(ours) / rounds <= 1536;
        // A year of 5 s rounds, per unit.
        state.counters["ours_GB_year"] = static_cast<double>(ours) / rounds * (365.0 * 86400 / 5) / 1e9;
    }
}

// A history of a million records of one unit, made once: one round by the
// host, copied on by SQLite.
std::string MillionRecords() {
    static const std::string db = [] {
        const std::string path = Dir() + "/million.db";
        Remove(path);
        Measure(Host({"--tcp", TcpUnit(), "--rounds", "1", "--format", "none", "--history", path}));
        GrowHistory(path, 999999, 5);
        return path;
    }();
    return db;
}

// Against floor_export, a plain C decoder writing the same CSV bytes.
void BM_ExportCsvMillion(benchmark::State& state) {
    const std::string db = MillionRecords();
    for (auto _ : state) {
        auto [ours, floor] = BestOfThree([&] { return Measure(Host({"history", "--history", db, "--format", "csv"})); },
                                         [&] { return Measure({ORVO_FLOOR_EXPORT_PATH, db}); });
        Report(state, "s", ours.wall_s, floor.wall_s, 1.3);
    }
}

// An hour of one unit as a process, start-up and all, against the same
// decoder: the least of 30 runs of each, interleaved.
void BM_WindowOneHourMillion(benchmark::State& state) {
    const std::string db = MillionRecords();
    for (auto _ : state) {
        const std::string since = "2027-01-15T00:00:00Z", until = "2027-01-15T01:00:00Z";
        const long long since_s = 1799971200, until_s = since_s + 3600;  // the same instants
        double ours = 1e9, floor = 1e9;
        for (int i = 0; i < 30; ++i) {
            ours = std::min(ours, Measure(Host({"history", "--history", db, "--dev-id", "1", "--since", since,
                                                "--until", until})).wall_s);
            floor = std::min(floor, Measure({ORVO_FLOOR_EXPORT_PATH, db, std::to_string(since_s),
                                             std::to_string(until_s)}).wall_s);
        }
        Report(state, "ms", ours * 1e3, floor * 1e3, 1.5);
    }
}

// The chart of every record: small, and not much slower than the CSV.
void BM_ExportSvgMillion(benchmark::State& state) {
    const std::string db = MillionRecords();
    const std::string svg = Dir() + "/million.svg";
    for (auto _ : state) {
        auto [ours, floor] = BestOfThree(
            [&] { return Measure(Host({"history", "--history", db, "--format", "svg"}), svg); },
            [&] { return Measure(Host({"history", "--history", db, "--format", "csv"})); });
        struct stat info {};
        stat(svg.c_str(), &info);
        Report(state, "s", ours.wall_s, floor.wall_s, 2.0);
        state.counters["svg_MB"] = static_cast<double>(info.st_size) / 1e6;
        state.counters["met"] = state.counters["met"] && info.st_size < 1000000;
    }
}

// Peak memory of eight units with a history over 4,000 rounds.
void BM_PeakMemoryEightUnits(benchmark::State& state) {
    const std::string db = Dir() + "/eight.db";
    for (auto _ : state) {
        Remove(db);
        const Cost run = Measure(Host({"--tcp", TcpUnit(), "--unit", "1,2,3,4,5,6,7,8", "--rounds", "4000",
                                       "--interval", "0", "--format", "none", "--history", db}));
        state.counters["ours_MB"] = static_cast<double>(run.max_rss_kb) / 1024;
        state.counters["goal_MB"] = 8;
        state.counters["met"] = run.max_rss_kb <= 8 * 1024;
    }
}

// The same eight units publishing to a broker and serving the page, its
// files and every route asked again and again while the rounds go on.
void BM_PeakMemoryEightUnitsMqttHttp(benchmark::State& state) {
    const std::string db = Dir() + "/eight-mqtt.db";
    const int broker = BenchBrokerPort(Dir());
    for (auto _ : state) {
        Remove(db);
        const int port = FreeLoopbackPort();
        std::atomic<bool> done{false};
        std::thread page([&] {
            const std::vector<std::string> paths = {"/", "/app.js", "/style.css", "/api/units", "/metrics",
                                                    "/api/history?dev_id=1", "/api/history?dev_id=5&points=200"};
            while (!done)
                for (const std::string& path : paths) LoopbackGet(port, path);
        });
        const Cost run = Measure(Host({"--tcp", TcpUnit(), "--unit", "1,2,3,4,5,6,7,8", "--rounds", "600",
                                       "--interval", "0.05", "--format", "none", "--history", db, "--mqtt",
                                       "mqtt://127.0.0.1:" + std::to_string(broker), "--http", std::to_string(port)}));
        done = true;
        page.join();
        state.counters["ours_MB"] = static_cast<double>(run.max_rss_kb) / 1024;
        state.counters["goal_MB"] = 8;
        state.counters["met"] = run.max_rss_kb <= 8 * 1024;
    }
}

}  // namespace

BENCHMARK(BM_CpuNoOutputNoHistory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CpuNoOutputWithHistory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CpuJsonLines)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CpuRtuPty)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FlashBytesPerUnitRound)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ExportCsvMillion)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WindowOneHourMillion)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ExportSvgMillion)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PeakMemoryEightUnits)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PeakMemoryEightUnitsMqttHttp)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
