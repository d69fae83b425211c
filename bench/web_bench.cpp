// What slow and hostile clients cost the rounds (make bench): orvo-host
// polling a simulated unit and a silent (offline) one over loopback TCP
// with --interval 0.2, --http and --mqtt, first with no client, then with
// 50 connections that send nothing, one that sends a request a byte a
// second, 16 that drip a header line every 3 s, and a flood of 64 set
// commands a second on the broker, half of them for the offline unit, for
// ORVO_WEB_BENCH_SECONDS each (default 20). The round times are the
// host's own summary (median and worst) and the mean over the run; a probe
// asks for /metrics every second and keeps the slowest answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "child_process.h"
#include "free_port.h"
#include "loopback_connect.h"

namespace {

// Runs the same host twice against one simulator and one broker, first undisturbed and then under
// load, and reports both sets of round times side by side. Each run starts the host, lets it poll
// for the set number of seconds, interrupts it and picks the figures out of the text on its error
// stream. The load comes from four threads and a set of idle sockets that live as long as their
// owner and stop on one shared flag. An unset, unreadable or non-positive duration falls back to
// 20 seconds.
int Seconds() {
    const char* text = std::getenv("ORVO_WEB_BENCH_SECONDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 20;
}

// Clients that hold connections and never finish a request, and a flood
// of commands on the broker.
class HostileClients {
public:
    HostileClients(int port, int idle, int broker_port) {
        for (int i = 0; i < idle; ++i) idle_.push_back(ConnectLoopback(port));
        dripping_ = std::thread([this, port] {
            std::vector<int> fds;
            for (int i = 0; i < 16; ++i) fds.push_back(-1);
            for (int tick = 0; !stop_; ++tick) {
                for (int& fd : fds) {
                    const std::string line = fd < 0 ? "GET /metrics HTTP/1.1\r\n" : "X-Drip: 1\r\n";
                    if (fd < 0) fd = ConnectLoopback(port);
                    if (fd >= 0 && send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
                        close(fd);  // dropped at its header's deadline: comes back
                        fd = -1;
                    }
                }
                for (int t = 0; t < 30 && !stop_; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            for (const int fd : fds)
                if (fd >= 0) close(fd);
        });
        flood_ = std::thread([this, broker_port] {
            const std::string lines = "/tmp/orvo-web-bench-flood-" + std::to_string(getpid());
            {
                std::ofstream out(lines);
                for (int i = 0; i < 32; ++i) out << 20 + i % 10 << "\n";
            }
            for (; !stop_; std::this_thread::sleep_for(std::chrono::seconds(1)))
                for (const char* unit : {"dev1", "dev2"})
                    RunProcess({"sh", "-c", "mosquitto_pub -p " + std::to_string(broker_port) + " -t orvo/bench/" +
                                                unit + "/set/temperature_set_point -l <" + lines});
            unlink(lines.c_str());
        });
        probe_ = std::thread([this, port] {
            for (; !stop_; std::this_thread::sleep_for(std::chrono::seconds(1))) {
                const auto start = std::chrono::steady_clock::now();
                const ProcessResult r = RunProcess({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                                    "10", "http://127.0.0.1:" + std::to_string(port) + "/metrics"});
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                worst_metrics_ms_ = std::max(worst_metrics_ms_.load(), r.out == "200" ? ms : 10000.0);
            }
        });
        drip_ = std::thread([this, port] {
            const std::string request = "GET /api/units HTTP/1.1\r\nHost: x\r\nX-Slow: ";
            int fd = ConnectLoopback(port);
            for (std::size_t i = 0; !stop_; ++i) {
                const char byte = i < request.size() ? request[i] : 'a';
                if (fd < 0 || send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
                    if (fd >= 0) close(fd);
                    fd = ConnectLoopback(port);  // dropped after the read time-out: comes back
                    i = 0;
                }
                for (int t = 0; t < 10 && !stop_; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (fd >= 0) close(fd);
        });
    }
    ~HostileClients() {
        stop_ = true;
        drip_.join();
        dripping_.join();
        flood_.join();
        probe_.join();
        for (const int fd : idle_)
            if (fd >= 0) close(fd);
    }

    double worst_metrics_ms() const { return worst_metrics_ms_; }

private:
    std::vector<int> idle_;
    std::thread drip_, dripping_, flood_, probe_;
    // Both atomics have their initial values before the constructor's body starts the threads that
    // use them.
    std::atomic<double> worst_metrics_ms_{0};
    std::atomic<bool> stop_{false};
};

// All times are in milliseconds; worst_metrics_ms stays 0 in a run without hostile clients, as
// nothing probes then.
struct RoundTimes {
    double median_ms = 0, worst_ms = 0, mean_ms = 0, worst_metrics_ms = 0;
};

// Reads the number right after the last occurrence of the label, 0 if the label is missing. atof
// stops at the first character that isn't part of a number: in "round time median 201.5 ms, worst
// 230" the first label gives 201.5 and " ms, worst " gives 230.
double After(const std::string& text, const std::string& label) {
    const std::size_t at = text.rfind(label);
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + label.size());
}

constexpr double kInterval = 0.2;

RoundTimes Run(int unit_port, int broker_port, bool attacked, int seconds, const std::string& out) {
    const int http_port = FreeLoopbackPort();
    // The shell prints one line on the original output, then exec puts the host in its place with
    // its rows sent to the file. As the host takes over the shell's process, the interrupt below
    // reaches it directly. "$0" is the host's path and "$@" its arguments.
    BackgroundProcess host({"sh", "-c", "echo started; exec \"$0\" \"$@\" >" + out, ORVO_HOST_PATH, "--plugin",
                            ORVO_PLUGIN_PATH, "--tcp", "127.0.0.1:" + std::to_string(unit_port), "--unit", "1,2",
                            "--timeout", "100", "--offline-after", "1", "--rounds", "0", "--interval",
                            std::to_string(kInterval), "--http", std::to_string(http_port), "--mqtt",
                            "mqtt://127.0.0.1:" + std::to_string(broker_port), "--mqtt-gateway", "bench", "--format",
                            "jsonl"});
    // The host gets half a second to start listening, since the idle clients connect only once.
    // This time is added back when the mean is worked out.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::unique_ptr<HostileClients> clients;
    if (attacked) clients = std::make_unique<HostileClients>(http_port, 50, broker_port);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    host.Interrupt(15);
    RoundTimes times;
    // The slowest answer is read before the reset, which destroys the object holding it. The host
    // is interrupted while the clients are still at work, so its summary covers no quiet stretch
    // after them.
    if (clients) times.worst_metrics_ms = clients->worst_metrics_ms();
    clients.reset();
    const std::string said = host.Errors();
    times.median_ms = After(said, "round time median ");
    times.worst_ms = After(said, " ms, worst ");
    const double rounds = After(said, "rounds started ");
    // Elapsed time over rounds started: 20.5 s and 102 rounds give about 201 ms. With no count
    // found, the mean is 0 instead of a division by zero.
    times.mean_ms = rounds > 0 ? (seconds + 0.5) * 1000 / rounds : 0;
    return times;
}

void BM_SlowClientsAgainstTheRounds(benchmark::State& state) {
    const int seconds = Seconds();
    const std::string out = "/tmp/orvo-web-bench-" + std::to_string(getpid());
    for (auto _ : state) {
        const int unit_port = FreeLoopbackPort();
        BackgroundProcess unit({ORVO_SIM_PATH, "--tcp=127.0.0.1:" + std::to_string(unit_port)});
        const int broker_port = FreeLoopbackPort();
        const std::string conf = out + ".broker.conf";
        // The temporary stream closes at the end of this statement, so the configuration is fully
        // on disk before the broker starts and reads it.
        std::ofstream(conf) << "listener " << broker_port << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
        BackgroundProcess broker({"sh", "-c", "echo started; exec mosquitto -c \"$0\"", conf});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Both runs use the same simulator and broker, which leaves the clients as the intended
        // difference between them.
        const RoundTimes quiet = Run(unit_port, broker_port, false, seconds, out);
        const RoundTimes attacked = Run(unit_port, broker_port, true, seconds, out);
        unlink(conf.c_str());
        state.counters["median_quiet_ms"] = quiet.median_ms;
        state.counters["median_attacked_ms"] = attacked.median_ms;
        state.counters["worst_quiet_ms"] = quiet.worst_ms;
        state.counters["worst_attacked_ms"] = attacked.worst_ms;
        state.counters["mean_quiet_ms"] = quiet.mean_ms;
        state.counters["mean_attacked_ms"] = attacked.mean_ms;
        state.counters["median_delay_ms"] = attacked.median_ms - quiet.median_ms;
        // The pace the rounds keep: 1000 ms / interval is the goal.
        state.counters["interval_ms"] = kInterval * 1000;
        state.counters["worst_metrics_attacked_ms"] = attacked.worst_metrics_ms;
    }
    unlink(out.c_str());
}
// The work is done in other processes while this one mostly sleeps, so wall time is reported in
// place of its own CPU time.
BENCHMARK(BM_SlowClientsAgainstTheRounds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
