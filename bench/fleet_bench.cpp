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
#include <sqlite3.h>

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
#include "nats_cluster.h"
#include "records_subscriber.h"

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

public:
    // Of the states of rounds in [from, to): those that came within
    // `interval` of their round's end, and the worst lateness in seconds.
    long long InTime(long long from, long long to, double interval) {
        std::lock_guard<std::mutex> lock(mutex_);
        long long n = 0;
        for (const auto& [round, came] : states_)
            n += round >= from && round < to &&
                 came <= SystemClock::time_point(std::chrono::seconds(round)) +
                             std::chrono::milliseconds(static_cast<int>((interval + 1) * 1000));
        return n;
    }
    double WorstDelay(long long from, long long to) {
        std::lock_guard<std::mutex> lock(mutex_);
        double worst = 0;
        for (const auto& [round, came] : states_)
            if (round >= from && round < to)
                worst = std::max(worst, std::chrono::duration<double>(
                                            came - SystemClock::time_point(std::chrono::seconds(round))).count());
        return worst;
    }
};

// The newest seq the gateway's history committed for the unit.
long long NewestSeq(const std::string& history, unsigned dev_id) {
    sqlite3* db = nullptr;
    long long newest = 0;
    if (sqlite3_open_v2(history.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT max(seq) FROM records WHERE dev_id = ?", -1, &query, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(query, 1, dev_id);
            if (sqlite3_step(query) == SQLITE_ROW) newest = sqlite3_column_int64(query, 0);
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return newest;
}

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

// The fleet on a broker cluster that goes away: ORVO_FLEET_HOSTS gateways
// of ORVO_FLEET_UNITS units, each with a history as its outbox and the
// records topic on, given the three nodes of a NATS cluster. The whole
// cluster is stopped for ORVO_FLEET_OUTAGE_SECONDS (default 600) and
// started again. Reported: the records the gateways held, the time from
// the cluster's return until a central consumer had every one of them,
// and the live states meanwhile (the share that came within one interval
// of their round, and the worst delay in whole seconds).
void BM_FleetOutageOnACluster(benchmark::State& state) {
    const int hosts = Setting("ORVO_FLEET_HOSTS", 250);
    const int units = Setting("ORVO_FLEET_UNITS", 4);
    const int outage = Setting("ORVO_FLEET_OUTAGE_SECONDS", 600);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const std::string dir = "/tmp/orvo-fleet-cluster-" + std::to_string(getpid());
    std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
    std::string stations = "1";
    for (int s = 2; s <= units; ++s) stations += "," + std::to_string(s);
    for (auto _ : state) {
        NatsCluster cluster(dir);
        if (!cluster.Ready(120)) {
            state.SkipWithError("the NATS cluster did not become ready");
            break;
        }
        std::vector<std::unique_ptr<BackgroundProcess>> sims, gateways;
        std::vector<std::string> histories;
        for (int i = 0; i < hosts; ++i) {
            const int port = FreeLoopbackPort();
            sims.push_back(std::make_unique<BackgroundProcess>(std::vector<std::string>{
                ORVO_SIM_PATH, "--tcp=127.0.0.1:" + std::to_string(port), "--unit", stations}));
            histories.push_back(dir + "/gw" + std::to_string(i) + ".db");
            std::vector<std::string> argv = {ORVO_HOST_PATH, "--plugin", ORVO_PLUGIN_PATH, "--tcp",
                                             "127.0.0.1:" + std::to_string(port), "--unit", stations, "--dev-id",
                                             std::to_string(100 + units * i), "--rounds", "0", "--interval", "1",
                                             "--format", "none", "--history", histories.back(), "--mqtt-records",
                                             "--mqtt-gateway", "gw" + std::to_string(i)};
            for (int n = 0; n < cluster.size(); ++n)
                argv.insert(argv.end(), {"--mqtt", cluster.mqtt_url((i + n) % cluster.size())});
            argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" 2>/dev/null"});
            gateways.push_back(std::make_unique<BackgroundProcess>(argv));
        }
        RecordsSubscriber records("fleet-central", cluster.mqtt_port(0));
        std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds + 5));
        for (int n = 0; n < cluster.size(); ++n) cluster.Stop(n);
        std::this_thread::sleep_for(std::chrono::seconds(outage));
        // What the gateways held when the cluster came back.
        std::map<std::string, long long> held;
        long long held_total = 0;
        for (int i = 0; i < hosts; ++i)
            for (int u = 0; u < units; ++u) {
                const unsigned dev = static_cast<unsigned>(100 + units * i + u);
                const long long newest = NewestSeq(histories[static_cast<std::size_t>(i)], dev);
                held["orvo/gw" + std::to_string(i) + "/dev" + std::to_string(dev) + "/records"] = newest;
            }
        for (int n = 0; n < cluster.size(); ++n) cluster.Start(n);
        const auto back = SystemClock::now();
        if (!cluster.Ready(120)) {
            state.SkipWithError("the NATS cluster did not come back");
            break;
        }
        StateCounter live(cluster.mqtt_port(1));
        const long long live_from = std::chrono::duration_cast<std::chrono::seconds>(back.time_since_epoch()).count();
        const auto received_all = [&] {
            const auto seqs = records.Seqs();
            for (const auto& [topic, newest] : held) {
                const auto got = seqs.find(topic);
                if (newest > 0 && (got == seqs.end() || Newest(got->second) < newest)) return false;
            }
            return true;
        };
        const auto limit = SystemClock::now() + std::chrono::seconds(std::max(600, outage));
        while (!received_all() && SystemClock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto done = SystemClock::now();
        const bool all = received_all();
        const long long live_to = std::chrono::duration_cast<std::chrono::seconds>(done.time_since_epoch()).count();
        const long long states = live.Within(live_from, live_to, SystemClock::time_point::max());
        for (const auto& [topic, seqs] : records.Seqs()) held_total += static_cast<long long>(seqs.size());
        state.counters["hosts"] = hosts;
        state.counters["units"] = hosts * units;
        state.counters["outage_s"] = outage;
        state.counters["records_received"] = static_cast<double>(held_total);
        state.counters["all_held_received"] = all;
        state.counters["drain_s"] = std::chrono::duration<double>(done - back).count();
        state.counters["live_states"] = static_cast<double>(states);
        state.counters["live_states_in_time_percent"] =
            states > 0 ? static_cast<double>(live.InTime(live_from, live_to, kInterval)) / static_cast<double>(states) * 100
                       : 0;
        state.counters["live_state_worst_delay_s"] = live.WorstDelay(live_from, live_to);
        for (auto& gateway : gateways) gateway->Interrupt(15, 20);
    }
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_FleetOutageOnACluster)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
