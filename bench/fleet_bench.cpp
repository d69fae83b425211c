// A fleet of gateways on one broker (make bench-fleet): ORVO_FLEET_HOSTS
// orvo-host processes (default 250), each polling its own orvo-sim of
// ORVO_FLEET_UNITS stations (default 4) over loopback TCP at --interval 1,
// first without MQTT and then publishing to one mosquitto, for
// ORVO_FLEET_SECONDS each (default 60) after a warm-up. A subscriber in
// this process takes every state and notes its round's time and when it
// arrived. Reported: each host's CPU per round (all its threads, from
// their schedstat) without and with MQTT, their ratio beside its goal, the
// share of the window's states that arrived within one interval of its
// end, and the broker's CPU and peak memory.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "child_process.h"
#include "free_port.h"

namespace {

using SystemClock = std::chrono::system_clock;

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

// VmHWM of `pid`, in MB.
double PeakMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

constexpr int kWarmUpSeconds = 8;
constexpr double kInterval = 1.0;

// Every state that arrives: its round's time (whole seconds, from its own
// "time" member) and when it came.
class StateCounter {
public:
    explicit StateCounter(int port) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(mosq_, &StateCounter::Received);
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_subscribe(mosq_, nullptr, "orvo/+/+/state", 0) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
            std::fprintf(stderr, "fleet_bench: the counting subscriber cannot reach the broker\n");
    }
    ~StateCounter() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
        mosquitto_lib_cleanup();
    }
    // States of rounds in [from, to) that came by `by`.
    long long Within(long long from, long long to, SystemClock::time_point by) {
        std::lock_guard<std::mutex> lock(mutex_);
        long long n = 0;
        for (const auto& [round, came] : states_) n += round >= from && round < to && came <= by;
        return n;
    }

private:
    static void Received(mosquitto*, void* self, const mosquitto_message* m) {
        auto* counter = static_cast<StateCounter*>(self);
        const auto came = SystemClock::now();
        const std::string payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
        const std::size_t at = payload.find("\"time\":\"");
        if (at == std::string::npos || m->retain) return;  // a retained one is an earlier run's
        std::tm t{};
        if (strptime(payload.c_str() + at + 8, "%Y-%m-%dT%H:%M:%S", &t) == nullptr) return;
        // The offset after the seconds: +HH:MM.
        const char* offset = payload.c_str() + at + 8 + 19;
        const long sign = offset[0] == '-' ? -1 : 1;
        const long minutes = sign * (std::atol(offset + 1) * 60 + std::atol(offset + 4));
        const long long round = static_cast<long long>(timegm(&t)) - minutes * 60;
        std::lock_guard<std::mutex> lock(counter->mutex_);
        counter->states_.emplace_back(round, came);
    }

    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::vector<std::pair<long long, SystemClock::time_point>> states_;
};

struct FleetRun {
    double host_cpu_per_round_us = 0;  // the mean over the hosts
    long long from = 0, to = 0;        // the window, whole seconds
};

// The hosts against their units for `seconds` after a warm-up (their
// start, the broker's connect and the discovery are not a round's), with
// `extra` options. Rounds start at whole intervals, so a window of N
// seconds holds N rounds of each.
FleetRun Run(const std::vector<int>& unit_ports, int units, const std::vector<std::string>& extra, int seconds) {
    std::string stations = "1";
    for (int s = 2; s <= units; ++s) stations += "," + std::to_string(s);
    std::vector<std::unique_ptr<BackgroundProcess>> hosts;
    for (std::size_t i = 0; i < unit_ports.size(); ++i) {
        std::vector<std::string> argv = {ORVO_HOST_PATH, "--plugin", ORVO_PLUGIN_PATH, "--tcp",
                                         "127.0.0.1:" + std::to_string(unit_ports[i]), "--unit", stations,
                                         "--dev-id", std::to_string(100 + units * static_cast<int>(i)),
                                         "--rounds", "0", "--interval", "1", "--format", "none"};
        if (!extra.empty()) argv.insert(argv.end(), {"--mqtt-gateway", "gw" + std::to_string(i)});
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\""});
        hosts.push_back(std::make_unique<BackgroundProcess>(argv));
    }
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    // The window: from the next whole second, `seconds` long.
    const long long from = std::chrono::duration_cast<std::chrono::seconds>(SystemClock::now().time_since_epoch()).count() + 1;
    std::this_thread::sleep_until(SystemClock::time_point(std::chrono::seconds(from)));
    std::vector<double> cpu_before;
    for (const auto& host : hosts) cpu_before.push_back(CpuSeconds(host->pid()));
    std::this_thread::sleep_until(SystemClock::time_point(std::chrono::seconds(from + seconds)));
    FleetRun run;
    run.from = from;
    run.to = from + seconds;
    double per_round_sum = 0;
    for (std::size_t i = 0; i < hosts.size(); ++i)
        per_round_sum += (CpuSeconds(hosts[i]->pid()) - cpu_before[i]) / (seconds / kInterval) * 1e6;
    // One interval more for the last states to arrive before the hosts stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kInterval * 1000) + 200));
    for (auto& host : hosts) host->Interrupt(15);
    run.host_cpu_per_round_us = per_round_sum / static_cast<double>(hosts.size());
    return run;
}

void BM_FleetOfGatewaysOnOneBroker(benchmark::State& state) {
    const int hosts = Setting("ORVO_FLEET_HOSTS", 250);
    const int units = Setting("ORVO_FLEET_UNITS", 4);
    const int seconds = Setting("ORVO_FLEET_SECONDS", 60);
    // Hosts, simulators, the broker's connections: more descriptors than a
    // shell's default.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const std::string dir = "/tmp/orvo-fleet-" + std::to_string(getpid());
    std::system(("mkdir -p " + dir).c_str());
    std::string stations = "1";
    for (int s = 2; s <= units; ++s) stations += "," + std::to_string(s);
    for (auto _ : state) {
        std::vector<int> ports;
        std::vector<std::unique_ptr<BackgroundProcess>> sims;
        for (int i = 0; i < hosts; ++i) {
            ports.push_back(FreeLoopbackPort());
            sims.push_back(std::make_unique<BackgroundProcess>(std::vector<std::string>{
                ORVO_SIM_PATH, "--tcp=127.0.0.1:" + std::to_string(ports.back()), "--unit", stations}));
        }
        const FleetRun plain = Run(ports, units, {}, seconds);

        const int broker_port = FreeLoopbackPort();
        const std::string conf = dir + "/broker.conf";
        std::ofstream(conf) << "listener " << broker_port << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                            << "max_queued_messages 100000\nmax_connections -1\n"
                            << (getuid() == 0 ? "user root\n" : "");
        BackgroundProcess broker({"sh", "-c", "ulimit -n 65536 2>/dev/null; echo started; exec mosquitto -c \"$0\"", conf});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double broker_before = CpuSeconds(broker.pid());
        FleetRun mqtt;
        long long arrived = 0, eventually = 0;
        {
            StateCounter counter(broker_port);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            mqtt = Run(ports, units, {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker_port)}, seconds);
            const auto deadline = SystemClock::time_point(std::chrono::seconds(mqtt.to)) +
                                  std::chrono::milliseconds(static_cast<int>(kInterval * 1000));
            arrived = counter.Within(mqtt.from, mqtt.to, deadline);
            eventually = counter.Within(mqtt.from, mqtt.to, SystemClock::time_point::max());
        }
        const double broker_cpu = CpuSeconds(broker.pid()) - broker_before;
        const double expected = static_cast<double>(hosts) * units * (seconds / kInterval);

        state.counters["hosts"] = hosts;
        state.counters["units"] = hosts * units;
        state.counters["host_cpu_us_per_round"] = plain.host_cpu_per_round_us;
        state.counters["host_cpu_us_per_round_mqtt"] = mqtt.host_cpu_per_round_us;
        const double ratio = plain.host_cpu_per_round_us > 0 ? mqtt.host_cpu_per_round_us / plain.host_cpu_per_round_us : 0;
        state.counters["mqtt_cpu_ratio"] = ratio;
        state.counters["mqtt_cpu_goal"] = 1.10;
        state.counters["states_expected"] = expected;
        // A state's round time is taken as its unit's round ends: near the
        // window's edges a unit may have one state more or fewer in it than
        // the window has seconds. The share in time is of the states of the
        // window's rounds that came at all.
        state.counters["states_in_window"] = static_cast<double>(eventually);
        state.counters["states_in_time"] = static_cast<double>(arrived);
        state.counters["states_in_time_percent"] =
            eventually > 0 ? static_cast<double>(arrived) / static_cast<double>(eventually) * 100 : 0;
        state.counters["broker_cpu_percent"] = broker_cpu / (seconds + kWarmUpSeconds) * 100;
        state.counters["broker_peak_MB"] = PeakMegabytes(broker.pid());
        state.counters["met"] = ratio > 0 && ratio <= 1.10 && arrived == eventually && eventually >= 0.999 * expected;
    }
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_FleetOfGatewaysOnOneBroker)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
