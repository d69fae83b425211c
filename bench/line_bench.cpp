// What a dead unit costs the live ones on a 9600-baud line (make bench):
// orvo-host polling three simulated units through a relay that paces every
// byte at its bit times, the third unit silent, --timeout 1000 and
// --interval 0, against a line of the two live units alone. A round ends
// when its last unit's line is printed; the figures are the rounds once the
// silent unit is offline, its tries at the default back-off included.
// ORVO_LINE_BENCH_SECONDS sets how long each line is measured (default 120).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include "child_process.h"
#include "paced_line.h"

namespace {

using Clock = std::chrono::steady_clock;

// orvo-host with its standard output on a pipe, read line by line as it
// comes, each line with the time it came.
class HostRun {
public:
    explicit HostRun(const std::vector<std::string>& argv) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
    }
    ~HostRun() {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    // The next whole line, false at the deadline or the end.
    bool Next(std::string& line, Clock::time_point deadline) {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd watch{fd_, POLLIN, 0};
            if (left <= 0 || poll(&watch, 1, static_cast<int>(left)) <= 0) return false;
            char bytes[4096];
            const ssize_t n = read(fd_, bytes, sizeof bytes);
            if (n <= 0) return false;
            buffer_.append(bytes, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

struct LineFigures {
    std::vector<double> round_ms;  // once the dead unit is offline (or from the start)
    int retries = 0;               // tries of the offline unit among them
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double Mean(const std::vector<double>& values) {
    return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

int MeasuredSeconds() {
    const char* text = std::getenv("ORVO_LINE_BENCH_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 120;
}

// Polls `stations` at 9600 baud for `seconds` once the dead one (if any)
// is offline.
LineFigures RunLine(const std::string& stations, int dead_station, int seconds) {
    std::vector<std::string> sim{ORVO_SIM_PATH, "--pty", "--steady", "--unit", stations};
    if (dead_station > 0)
        sim.insert(sim.end(), {"--fault", "silent", "--fault-unit", std::to_string(dead_station), "--fault-count", "0"});
    BackgroundProcess unit(sim);
    PacedLine line(unit.first_line(), 9600);
    HostRun host({ORVO_HOST_PATH, "--plugin", ORVO_PLUGIN_PATH, "--rtu", line.master_path(), "--unit", stations,
                  "--timeout", "1000", "--interval", "0", "--rounds", "0", "--format", "jsonl"});
    const int last_station = std::stoi(stations.substr(stations.rfind(',') + 1));
    LineFigures figures;
    bool measuring = dead_station == 0;
    // Until the dead unit is offline: its three time-outs, and a margin.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds + 60);
    Clock::time_point measure_from = Clock::now(), round_end{};
    std::string text;
    while (host.Next(text, deadline)) {
        Json::Value row;
        if (!Json::Reader().parse(text, row)) continue;
        const int station = row["unit"].asInt();
        if (station == dead_station && row["state"].asString() == "offline" && !measuring) {
            measuring = true;
            measure_from = Clock::now();
            continue;
        }
        if (measuring && station == dead_station && row.isMember("ok")) ++figures.retries;
        if (station != last_station || !measuring) continue;
        const auto now = Clock::now();
        if (round_end != Clock::time_point{})
            figures.round_ms.push_back(std::chrono::duration<double, std::milli>(now - round_end).count());
        round_end = now;
        if (now - measure_from > std::chrono::seconds(seconds)) break;
    }
    return figures;
}

void BM_DeadUnitAmongThree(benchmark::State& state) {
    const int seconds = MeasuredSeconds();
    LineFigures live, dead;
    for (auto _ : state) {
        live = RunLine("1,2", 0, seconds);
        dead = RunLine("1,2,3", 3, seconds);
    }
    const double live_median = Median(live.round_ms), dead_median = Median(dead.round_ms);
    state.counters["two_units_median_ms"] = live_median;
    state.counters["with_dead_unit_median_ms"] = dead_median;
    state.counters["median_ratio"] = live_median > 0 ? dead_median / live_median : 0;
    state.counters["mean_ratio"] = Mean(live.round_ms) > 0 ? Mean(dead.round_ms) / Mean(live.round_ms) : 0;
    state.counters["retries"] = dead.retries;
    state.counters["rounds"] = static_cast<double>(dead.round_ms.size());
    state.counters["seconds"] = seconds;
}

BENCHMARK(BM_DeadUnitAmongThree)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A silent unit's round, asked every round (--offline-after 100): what it
// costs against --timeout 500, over RTU on a bare pseudo-terminal and over
// TCP. It used to be two time-outs: one waited out, one more for a late
// answer.
void BM_SilentUnitRounds(benchmark::State& state) {
    const bool tcp = state.range(0) == 1;
    constexpr int kRounds = 5, kTimeoutMs = 500;
    BackgroundProcess unit({ORVO_SIM_PATH, tcp ? "--tcp=127.0.0.1:0" : "--pty", "--steady", "--fault", "silent",
                            "--fault-count", "0"});
    const std::string& ready = unit.first_line();
    const std::string where = tcp ? ready.substr(ready.find("127.0.0.1:")) : ready;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        HostRun host({ORVO_HOST_PATH, "--plugin", ORVO_PLUGIN_PATH, tcp ? "--tcp" : "--rtu", where, "--timeout",
                      std::to_string(kTimeoutMs), "--offline-after", "100", "--interval", "0", "--rounds",
                      std::to_string(kRounds), "--format", "jsonl"});
        std::string line;
        for (int i = 0; i < kRounds && host.Next(line, start + std::chrono::seconds(30)); ++i) {
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["rounds_s"] = seconds;
    state.counters["per_round_in_timeouts"] = seconds / kRounds / (kTimeoutMs / 1000.0);
}

BENCHMARK(BM_SilentUnitRounds)->Arg(0)->Arg(1)->ArgName("tcp")->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
