// What slow and hostile clients of the status page cost the rounds (make
// bench): orvo-host polling one simulated unit over loopback TCP with
// --interval 0 and --http, first with no client, then with 50 connections
// that send nothing and one that sends a request a byte a second
// (slowloris), for ORVO_WEB_BENCH_SECONDS each (default 20). The round
// times are the host's own summary (median and worst) and the mean over
// the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

namespace {

int Seconds() {
    const char* text = std::getenv("ORVO_WEB_BENCH_SECONDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 20;
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Clients that hold connections and never finish a request.
class HostileClients {
public:
    HostileClients(int port, int idle) {
        for (int i = 0; i < idle; ++i) idle_.push_back(Connect(port));
        drip_ = std::thread([this, port] {
            const std::string request = "GET /api/units HTTP/1.1\r\nHost: x\r\nX-Slow: ";
            int fd = Connect(port);
            for (std::size_t i = 0; !stop_; ++i) {
                const char byte = i < request.size() ? request[i] : 'a';
                if (fd < 0 || send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
                    if (fd >= 0) close(fd);
                    fd = Connect(port);  // dropped after the read time-out: comes back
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
        for (const int fd : idle_)
            if (fd >= 0) close(fd);
    }

private:
    std::vector<int> idle_;
    std::thread drip_;
    std::atomic<bool> stop_{false};
};

struct RoundTimes {
    double median_ms = 0, worst_ms = 0, mean_ms = 0;
};

double After(const std::string& text, const std::string& label) {
    const std::size_t at = text.rfind(label);
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + label.size());
}

RoundTimes Run(int unit_port, bool attacked, int seconds, const std::string& out) {
    const int http_port = FreeLoopbackPort();
    BackgroundProcess host({"sh", "-c", "echo started; exec \"$0\" \"$@\" >" + out, ORVO_HOST_PATH, "--plugin",
                            ORVO_PLUGIN_PATH, "--tcp", "127.0.0.1:" + std::to_string(unit_port), "--rounds", "0",
                            "--interval", "0", "--http", std::to_string(http_port), "--format", "jsonl"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::unique_ptr<HostileClients> clients;
    if (attacked) clients = std::make_unique<HostileClients>(http_port, 50);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    host.Interrupt(15);
    clients.reset();
    const std::string said = host.Errors();
    RoundTimes times;
    times.median_ms = After(said, "round time median ");
    times.worst_ms = After(said, " ms, worst ");
    const double rounds = After(said, "rounds started ");
    times.mean_ms = rounds > 0 ? (seconds + 0.5) * 1000 / rounds : 0;
    return times;
}

void BM_SlowClientsAgainstTheRounds(benchmark::State& state) {
    const int seconds = Seconds();
    const std::string out = "/tmp/orvo-web-bench-" + std::to_string(getpid());
    for (auto _ : state) {
        const int unit_port = FreeLoopbackPort();
        BackgroundProcess unit({ORVO_SIM_PATH, "--tcp=127.0.0.1:" + std::to_string(unit_port)});
        const RoundTimes quiet = Run(unit_port, false, seconds, out);
        const RoundTimes attacked = Run(unit_port, true, seconds, out);
        state.counters["median_quiet_ms"] = quiet.median_ms;
        state.counters["median_attacked_ms"] = attacked.median_ms;
        state.counters["worst_quiet_ms"] = quiet.worst_ms;
        state.counters["worst_attacked_ms"] = attacked.worst_ms;
        state.counters["mean_quiet_ms"] = quiet.mean_ms;
        state.counters["mean_attacked_ms"] = attacked.mean_ms;
        state.counters["median_delay_ms"] = attacked.median_ms - quiet.median_ms;
    }
    unlink(out.c_str());
}
BENCHMARK(BM_SlowClientsAgainstTheRounds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
