// A fleet of gateways on one broker (make bench): 50 orvo-host processes,
// each polling its own orvo-sim of 4 units over loopback TCP at
// --interval 1, first without MQTT and then publishing to one mosquitto,
// for ORVO_FLEET_SECONDS each (default 60) after a warm-up of 5 s. One
// mosquitto_sub counts every state that arrives. Each host's CPU (all its
// threads, from their schedstat) per round, without and with MQTT, and the
// broker's CPU.
// ORVO_FLEET_HOSTS sets the number of hosts (default 50).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "child_process.h"
#include "free_port.h"

namespace {

int Setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// The CPU time of every thread of `pid` so far, in seconds.
double CpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (stat >> ns) total += static_cast<double>(ns) / 1e9;
    }
    closedir(dir);
    return total;
}

// "rounds started N, completed M of K unit rounds...": M.
int UnitRoundsCompleted(const std::string& summary) {
    const std::size_t line = summary.rfind("rounds started ");
    const std::size_t at = line == std::string::npos ? line : summary.find(", completed ", line);
    return at == std::string::npos ? 0 : std::atoi(summary.c_str() + at + 12);
}

// orvo-host with its jsonl in `out`, one line per unit round.
std::vector<std::string> Writing(const std::string& out, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >" + out});
    return argv;
}

long long Lines(const std::string& path) {
    std::ifstream in(path);
    long long n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

constexpr int kUnitsPerHost = 4;
constexpr int kWarmUpSeconds = 5;

struct FleetRun {
    double host_cpu_per_round_us = 0;  // the mean over the hosts
    long long states_expected = 0;     // unit rounds completed, each one state
};

// The hosts against their units for `seconds` after a warm-up (their
// start, the broker's connect and the discovery are not a round's), with
// `extra` options.
FleetRun Run(const std::string& dir, const std::vector<int>& unit_ports, const std::vector<std::string>& extra,
             int seconds) {
    std::vector<std::unique_ptr<BackgroundProcess>> hosts;
    for (std::size_t i = 0; i < unit_ports.size(); ++i) {
        std::vector<std::string> argv = {ORVO_HOST_PATH, "--plugin", ORVO_PLUGIN_PATH, "--tcp",
                                         "127.0.0.1:" + std::to_string(unit_ports[i]), "--unit", "1,2,3,4",
                                         "--dev-id", std::to_string(100 + 4 * i), "--rounds", "0", "--interval",
                                         "1", "--format", "jsonl", "--mqtt-gateway", "gw" + std::to_string(i)};
        if (extra.empty()) argv.resize(argv.size() - 2);  // --mqtt-gateway needs --mqtt
        argv.insert(argv.end(), extra.begin(), extra.end());
        hosts.push_back(std::make_unique<BackgroundProcess>(Writing(dir + "/host" + std::to_string(i), argv)));
    }
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    std::vector<double> cpu_before;
    std::vector<long long> lines_before;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        cpu_before.push_back(CpuSeconds(hosts[i]->pid()));
        lines_before.push_back(Lines(dir + "/host" + std::to_string(i)));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    FleetRun run;
    double per_round_sum = 0;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const double cpu = CpuSeconds(hosts[i]->pid()) - cpu_before[i];
        const long long rounds = (Lines(dir + "/host" + std::to_string(i)) - lines_before[i]) / kUnitsPerHost;
        hosts[i]->Interrupt(15);
        run.states_expected += UnitRoundsCompleted(hosts[i]->Errors());
        if (rounds > 0) per_round_sum += cpu / static_cast<double>(rounds) * 1e6;
    }
    run.host_cpu_per_round_us = per_round_sum / static_cast<double>(hosts.size());
    return run;
}

void BM_FleetOfGatewaysOnOneBroker(benchmark::State& state) {
    const int hosts = Setting("ORVO_FLEET_HOSTS", 50);
    const int seconds = Setting("ORVO_FLEET_SECONDS", 60);
    const std::string dir = "/tmp/orvo-fleet-" + std::to_string(getpid());
    std::system(("mkdir -p " + dir).c_str());
    for (auto _ : state) {
        std::vector<int> ports;
        std::vector<std::unique_ptr<BackgroundProcess>> units;
        for (int i = 0; i < hosts; ++i) {
            ports.push_back(FreeLoopbackPort());
            units.push_back(std::make_unique<BackgroundProcess>(std::vector<std::string>{
                ORVO_SIM_PATH, "--tcp=127.0.0.1:" + std::to_string(ports.back()), "--unit", "1,2,3,4"}));
        }
        const FleetRun plain = Run(dir, ports, {}, seconds);

        const int broker_port = FreeLoopbackPort();
        const std::string conf = dir + "/broker.conf";
        std::ofstream(conf) << "listener " << broker_port << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                            << "max_queued_messages 100000\n";
        BackgroundProcess broker({"sh", "-c", "echo started; exec mosquitto -c \"$0\"", conf});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string counted = dir + "/states";
        BackgroundProcess counter({"sh", "-c", "echo started; exec mosquitto_sub -p \"$0\" -t 'orvo/+/+/state' -q 1 > \"$1\"",
                                   std::to_string(broker_port), counted});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double broker_before = CpuSeconds(broker.pid());
        const FleetRun mqtt = Run(dir, ports, {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker_port)}, seconds);
        const double broker_cpu = CpuSeconds(broker.pid()) - broker_before;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        long long received = 0;
        std::ifstream in(counted);
        for (std::string line; std::getline(in, line);) ++received;

        state.counters["hosts"] = hosts;
        state.counters["host_cpu_us_per_round"] = plain.host_cpu_per_round_us;
        state.counters["host_cpu_us_per_round_mqtt"] = mqtt.host_cpu_per_round_us;
        state.counters["mqtt_cpu_ratio"] =
            plain.host_cpu_per_round_us > 0 ? mqtt.host_cpu_per_round_us / plain.host_cpu_per_round_us : 0;
        state.counters["broker_cpu_s"] = broker_cpu;
        state.counters["broker_cpu_percent"] = broker_cpu / seconds * 100;
        state.counters["states_sent"] = static_cast<double>(mqtt.states_expected);
        state.counters["states_received"] = static_cast<double>(received);
    }
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_FleetOfGatewaysOnOneBroker)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
