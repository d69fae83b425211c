// The gateway's cost where a small box's owner feels it, each figure
// beside the same bench's figure for the tree before the loop slept on
// one wait (commit f02f456, run with ORVO_BENCH_HOST and ORVO_BENCH_PLUGIN
// pointing at its build) and beside its goal:
//   - wake-ups between rounds, and how late each round starts, from the
//     writes on the line (a relay between the gateway and its unit);
//   - the first round's start on a history of a million records;
//   - the bytes a browser with the page open for an hour moves;
//   - the process's private memory with the history, MQTT and the page;
//   - an hour's window over HTTP against a plain decoder's process.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_broker.h"
#include "bench_history.h"
#include "child_process.h"
#include "counting_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

// The before figures: this bench, on this machine, with the earlier build
// and nothing else running.
struct IdleBefore {
    double wakeups_per_round, slip_median_ms, slip_worst_ms;
};
constexpr IdleBefore kBeforeIdle1s{49.6, 9.86, 19.5}, kBeforeIdle5s{247.9, 11.37, 20.0}, kBeforeIdleFull5s{247.75, 9.72, 18.7};
constexpr double kBeforeFirstRoundMs = 226.0;
constexpr double kBeforePageMBPerHour = 47.8;
constexpr double kBeforePrivateMB = 5.30;
constexpr double kBeforeWindowRatio = 0.93;

std::string Dir() { return BenchDir("orvo-owner"); }

std::string FromEnvironment(const char* name, const char* otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}
std::string HostPath() { return FromEnvironment("ORVO_BENCH_HOST", ORVO_HOST_PATH); }
std::string PluginPath() { return FromEnvironment("ORVO_BENCH_PLUGIN", ORVO_PLUGIN_PATH); }

std::vector<std::string> Host(std::vector<std::string> args) {
    args.insert(args.begin(), {HostPath(), "--plugin", PluginPath()});
    return args;
}

// A gateway in the background, known to have started; its pid is its own.
std::unique_ptr<BackgroundProcess> Started(const std::vector<std::string>& host_args) {
    std::vector<std::string> argv = {"sh", "-c", "echo started; exec \"$0\" \"$@\" >/dev/null 2>&1"};
    const std::vector<std::string> host = Host(host_args);
    argv.insert(argv.end(), host.begin(), host.end());
    return std::make_unique<BackgroundProcess>(argv);
}

// Simulated units on a loopback port, the port.
int SimulatedUnits(std::unique_ptr<BackgroundProcess>& sim, const std::string& units) {
    sim = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{ORVO_SIM_PATH, "--tcp=127.0.0.1:0", "--steady", "--unit", units});
    const std::size_t colon = sim->first_line().rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(sim->first_line().c_str() + colon + 1);
}

std::string Address(int port) { return "127.0.0.1:" + std::to_string(port); }

void Remove(const std::string& path) {
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}

// A field of /proc/PID/status or smaps_rollup, in its own unit (kB for sizes).
long long ProcField(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::atoll(line.c_str() + name.size() + 1);
    return -1;
}

// A thread's voluntary context switches: each is a wait it went into and
// was woken from (a preemption is the machine's, not the thread's).
long long Switches(pid_t pid, pid_t tid) {
    const std::string status = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status";
    return ProcField(status, "voluntary_ctxt_switches");
}

long long AllSwitches(pid_t pid) {
    long long sum = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') sum += Switches(pid, std::atoi(entry->d_name));
    closedir(dir);
    return sum;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The rounds' starts among a gateway's writes: the first write after a
// silence of half an interval.
std::vector<Clock::time_point> RoundStarts(const std::vector<Clock::time_point>& writes, double interval_s) {
    std::vector<Clock::time_point> starts;
    for (std::size_t i = 0; i < writes.size(); ++i)
        if (i == 0 || std::chrono::duration<double>(writes[i] - writes[i - 1]).count() > interval_s / 2)
            starts.push_back(writes[i]);
    return starts;
}

// How late each round started against the first's start plus k intervals.
std::vector<double> SlipsMs(const std::vector<Clock::time_point>& starts, double interval_s) {
    std::vector<double> slips;
    for (std::size_t k = 1; k < starts.size(); ++k) {
        const double since = std::chrono::duration<double>(starts[k] - starts[0]).count();
        const double due = std::round(since / interval_s) * interval_s;
        slips.push_back((since - due) * 1000);
    }
    return slips;
}

void Goal(benchmark::State& state, const std::string& name, double ours, double before, double goal, bool met) {
    state.counters[name] = ours;
    state.counters[name + "_before"] = before;
    state.counters[name + "_goal"] = goal;
    state.counters[name + "_met"] = met;
}

constexpr int kIdleSeconds = 60;

// A gateway left alone for a minute at `interval` s: the loop thread's
// wake-ups per round beyond its exchanges (each request written is one
// wait for its answer), the whole process's a second, and the rounds'
// lateness. `full`: with a history, a broker and the page, no client.
void Idle(benchmark::State& state, double interval, bool full, const IdleBefore& before) {
    std::unique_ptr<BackgroundProcess> sim;
    const int unit = SimulatedUnits(sim, "1");
    CountingProxy line(unit);
    const std::string db = Dir() + "/idle.db";
    Remove(db);
    std::vector<std::string> args = {"--tcp", Address(line.port()), "--rounds", "0", "--interval",
                                     std::to_string(interval), "--format", "none"};
    if (full)
        args.insert(args.end(), {"--history", db, "--mqtt", "mqtt://" + Address(BenchBrokerPort(Dir())), "--http",
                                 std::to_string(FreeLoopbackPort())});
    for (auto _ : state) {
        std::unique_ptr<BackgroundProcess> host = Started(args);
        std::this_thread::sleep_for(std::chrono::duration<double>(2 + interval));
        const pid_t pid = host->pid();
        const long long main0 = Switches(pid, pid), all0 = AllSwitches(pid);
        const std::size_t writes0 = line.ClientWrites().size();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        const long long main1 = Switches(pid, pid), all1 = AllSwitches(pid);
        const std::vector<Clock::time_point> writes = line.ClientWrites();
        host->Interrupt(15);
        const std::vector<Clock::time_point> window(writes.begin() + static_cast<long>(writes0), writes.end());
        const std::vector<Clock::time_point> starts = RoundStarts(window, interval);
        const double rounds = static_cast<double>(std::max<std::size_t>(starts.size(), 1));
        const double beyond = static_cast<double>(main1 - main0 - static_cast<long long>(window.size())) / rounds;
        Goal(state, "wakeups_per_round", beyond, before.wakeups_per_round, 1, beyond <= 1);
        state.counters["process_wakeups_per_s"] = static_cast<double>(all1 - all0) / kIdleSeconds;
        state.counters["exchanges_per_round"] = static_cast<double>(window.size()) / rounds;
        const std::vector<double> slips = SlipsMs(RoundStarts(writes, interval), interval);
        const double worst = slips.empty() ? 0 : *std::max_element(slips.begin(), slips.end());
        Goal(state, "slip_median_ms", Median(slips), before.slip_median_ms, 1, Median(slips) <= 1);
        Goal(state, "slip_worst_ms", worst, before.slip_worst_ms, 3, worst <= 3);
    }
}

void BM_IdleAt1s(benchmark::State& state) { Idle(state, 1, false, kBeforeIdle1s); }
void BM_IdleAt5s(benchmark::State& state) { Idle(state, 5, false, kBeforeIdle5s); }
void BM_IdleAt5sWithHistoryMqttPage(benchmark::State& state) { Idle(state, 5, true, kBeforeIdleFull5s); }

// A million records of unit 1, made once: one round by the host, copied
// on by SQLite, five seconds apart.
std::string MillionRecords(int unit_port) {
    static const std::string db = [unit_port] {
        const std::string path = Dir() + "/million.db";
        Remove(path);
        RunProcess(Host({"--tcp", Address(unit_port), "--rounds", "1", "--format", "none", "--history", path}), 60);
        GrowHistory(path, 999999, 5);
        return path;
    }();
    return db;
}

// From the start of the process to its first request on the line: the
// median of five starts on the million-record history.
void BM_FirstRoundOnAMillionRecords(benchmark::State& state) {
    std::unique_ptr<BackgroundProcess> sim;
    const int unit = SimulatedUnits(sim, "1");
    const std::string db = MillionRecords(unit);
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            CountingProxy line(unit);
            const auto began = Clock::now();
            RunProcess(Host({"--tcp", Address(line.port()), "--rounds", "1", "--format", "none", "--history", db}), 120);
            const std::vector<Clock::time_point> writes = line.ClientWrites();
            if (!writes.empty()) ms.push_back(std::chrono::duration<double, std::milli>(writes.front() - began).count());
        }
        Goal(state, "first_round_ms", Median(ms), kBeforeFirstRoundMs, 50, !ms.empty() && Median(ms) <= 50);
    }
}

// A day of both units' records at 1 s, for the page's charts.
std::string DayOfTwoUnits(int units_port) {
    const std::string path = Dir() + "/day.db";
    Remove(path);
    RunProcess(Host({"--tcp", Address(units_port), "--unit", "1,2", "--rounds", "1", "--format", "none", "--history",
                     path}),
               60);
    GrowHistory(path, 86400, -1);
    return path;
}

constexpr int kPageSeconds = 150, kPageSettled = 30;

// Headless Chromium with the page open at --interval 1, through a relay
// that counts what the server sends: the first half-minute (the page, its
// script, the chart library, both charts) and then the steady rate, as an
// hour's bytes.
void BM_PageBytesPerHour(benchmark::State& state) {
    std::unique_ptr<BackgroundProcess> sim;
    const int units = SimulatedUnits(sim, "1,2");
    const std::string db = DayOfTwoUnits(units);
    const int http = FreeLoopbackPort();
    for (auto _ : state) {
        std::unique_ptr<BackgroundProcess> host =
            Started({"--tcp", Address(units), "--unit", "1,2", "--rounds", "0", "--interval", "1", "--format", "none",
                     "--history", db, "--http", std::to_string(http)});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        CountingProxy page(http);
        const std::string profile = Dir() + "/chromium";
        RunProcess({"rm", "-rf", profile});
        BackgroundProcess browser({"sh", "-c",
                                   "echo started; exec chromium --headless --no-sandbox --disable-gpu "
                                   "--user-data-dir=\"$0\" --remote-debugging-port=0 \"$1\" >/dev/null 2>&1",
                                   profile, "http://" + Address(page.port()) + "/"});
        std::this_thread::sleep_for(std::chrono::seconds(kPageSettled));
        const long long settled = page.ServerBytes();
        std::this_thread::sleep_for(std::chrono::seconds(kPageSeconds - kPageSettled));
        const long long end = page.ServerBytes();
        browser.Interrupt(15);
        host->Interrupt(15);
        const double hour = static_cast<double>(settled) + static_cast<double>(end - settled) *
                                                               (3600.0 - kPageSettled) / (kPageSeconds - kPageSettled);
        const double mb = hour / 1e6;
        state.counters["page_MB_per_hour"] = mb;
        state.counters["page_MB_per_hour_before"] = kBeforePageMBPerHour;
        state.counters["fewer_bytes"] = mb > 0 ? kBeforePageMBPerHour / mb : 0;
        state.counters["fewer_bytes_goal"] = 5;
        state.counters["fewer_bytes_met"] = mb > 0 && kBeforePageMBPerHour / mb >= 5;
        state.counters["first_30s_kB"] = static_cast<double>(settled) / 1e3;
    }
}

// Eight units with a history, a broker and the page, every route asked
// again and again for a minute: the most private memory the process held
// (its own pages, not the libraries' shared ones), beside its peak RSS.
void BM_PrivateMemoryWithHistoryMqttPage(benchmark::State& state) {
    std::unique_ptr<BackgroundProcess> sim;
    const int units = SimulatedUnits(sim, "1,2,3,4,5,6,7,8");
    const std::string db = Dir() + "/eight.db";
    const int http = FreeLoopbackPort();
    for (auto _ : state) {
        Remove(db);
        std::unique_ptr<BackgroundProcess> host =
            Started({"--tcp", Address(units), "--unit", "1,2,3,4,5,6,7,8", "--rounds", "0", "--interval", "0.5",
                     "--format", "none", "--history", db, "--mqtt", "mqtt://" + Address(BenchBrokerPort(Dir())),
                     "--http", std::to_string(http)});
        std::atomic<bool> done{false};
        std::thread page([&] {
            const std::vector<std::string> paths = {"/", "/app.js", "/dygraph.min.js", "/api/units", "/metrics",
                                                    "/api/history?dev_id=1", "/api/history?dev_id=5&points=200"};
            while (!done)
                for (const std::string& path : paths) LoopbackGet(http, path);
        });
        const std::string rollup = "/proc/" + std::to_string(host->pid()) + "/smaps_rollup";
        long long most_kb = 0, most_dirty_kb = 0;
        for (int i = 0; i < 120; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const long long dirty = ProcField(rollup, "Private_Dirty");
            most_kb = std::max(most_kb, ProcField(rollup, "Private_Clean") + dirty);
            most_dirty_kb = std::max(most_dirty_kb, dirty);
        }
        const long long peak_kb = ProcField("/proc/" + std::to_string(host->pid()) + "/status", "VmHWM");
        done = true;
        page.join();
        host->Interrupt(15);
        Goal(state, "private_MB", static_cast<double>(most_kb) / 1024, kBeforePrivateMB, 3, most_kb <= 3 * 1024);
        state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024;
        // Of it, the pages it wrote: the heap, the stacks, the libraries'
        // relocated data. The rest is text no other process happens to map.
        state.counters["private_dirty_MB"] = static_cast<double>(most_dirty_kb) / 1024;
    }
}

// The wall time of a process run to its end.
double Seconds(const std::vector<std::string>& argv) {
    const auto began = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(Clock::now() - began).count();
}

// An hour of one unit from the running gateway's /api/history, against
// the plain decoder's process reading the same hour: the least of 30 each.
void BM_WindowOverHttp(benchmark::State& state) {
    std::unique_ptr<BackgroundProcess> sim;
    const int unit = SimulatedUnits(sim, "1");
    const std::string db = MillionRecords(unit);
    const int http = FreeLoopbackPort();
    for (auto _ : state) {
        std::unique_ptr<BackgroundProcess> host = Started({"--tcp", Address(unit), "--rounds", "0", "--interval", "1",
                                                           "--format", "none", "--history", db, "--http",
                                                           std::to_string(http)});
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long long since_s = 1799971200, until_s = since_s + 3600;  // 2027-01-15, 00:00 to 01:00 UTC
        double ours = 1e9, floor = 1e9;
        long long bytes = 0;
        for (int i = 0; i < 30; ++i) {
            const auto began = Clock::now();
            bytes = LoopbackGet(http, "/api/history?dev_id=1&since=2027-01-15T00:00:00Z&until=2027-01-15T01:00:00Z");
            ours = std::min(ours, std::chrono::duration<double>(Clock::now() - began).count());
            floor = std::min(floor, Seconds({ORVO_FLOOR_EXPORT_PATH, db, std::to_string(since_s), std::to_string(until_s)}));
        }
        host->Interrupt(15);
        state.counters["window_ms"] = ours * 1e3;
        state.counters["decoder_ms"] = floor * 1e3;
        Goal(state, "window_ratio", ours / floor, kBeforeWindowRatio, 1.0, ours / floor <= 1.0);
        state.counters["window_kB"] = static_cast<double>(bytes) / 1e3;
    }
}

}  // namespace

BENCHMARK(BM_IdleAt1s)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleAt5s)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleAt5sWithHistoryMqttPage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FirstRoundOnAMillionRecords)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PageBytesPerHour)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PrivateMemoryWithHistoryMqttPage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WindowOverHttp)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
