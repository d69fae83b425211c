// What the site's other masters cost the rounds (make bench): orvo-host
// polling the simulated unit on a pseudo-terminal at --interval 0.5 with
// its Modbus TCP server, first with no client, then with 16 masters
// reading as fast as they can, for ORVO_MODBUS_BENCH_SECONDS each (default
// 15). The rounds' lateness is the mean time from one round's start to the
// next past the interval; the masters' answer times are their median and
// worst, with the answers a second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "child_process.h"
#include "free_port.h"
#include "loopback_connect.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kInterval = 0.5;

int Seconds() {
    const char* text = std::getenv("ORVO_MODBUS_BENCH_SECONDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 15;
}

// One read of the set point, and the time its answer took; < 0: none.
double ReadOnce(int fd, std::uint16_t transaction) {
    const std::uint8_t frame[] = {static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction),
                                  0, 0, 0, 6, 1, 0x03, 0xC4, 0xD9, 0x00, 0x01};
    const auto start = Clock::now();
    if (send(fd, frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame)) return -1;
    std::uint8_t answer[16];
    std::size_t have = 0;
    while (have < 11) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return -1;
        const ssize_t n = recv(fd, answer + have, sizeof answer - have, 0);
        if (n <= 0) return -1;
        have += static_cast<std::size_t>(n);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double After(const std::string& text, const std::string& label) {
    const std::size_t at = text.rfind(label);
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + label.size());
}

struct Figures {
    double lateness_ms = 0, median_round_ms = 0, worst_round_ms = 0;
    double median_answer_ms = 0, worst_answer_ms = 0, answers_per_s = 0;
};

Figures Run(int masters, int seconds) {
    BackgroundProcess unit({ORVO_SIM_PATH, "--pty", "--steady"});
    const int port = FreeLoopbackPort();
    BackgroundProcess host({"sh", "-c", "echo started; exec \"$0\" \"$@\"", ORVO_HOST_PATH, "--plugin",
                            ORVO_PLUGIN_PATH, "--rtu", unit.first_line(), "--rounds", "0", "--interval",
                            std::to_string(kInterval), "--format", "none", "--modbus-server", std::to_string(port)});
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::mutex mutex;
    std::vector<double> times;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int m = 0; m < masters; ++m)
        threads.emplace_back([&, m] {
            const int fd = ConnectLoopback(port);
            std::vector<double> own;
            for (std::uint16_t n = 0; fd >= 0 && !stop; ++n) {
                const double ms = ReadOnce(fd, static_cast<std::uint16_t>(m << 12 | (n & 0xFFF)));
                if (ms < 0) break;
                own.push_back(ms);
            }
            if (fd >= 0) close(fd);
            std::lock_guard<std::mutex> lock(mutex);
            times.insert(times.end(), own.begin(), own.end());
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (std::thread& t : threads) t.join();
    host.Interrupt(15);
    const std::string said = host.Errors();
    Figures figures;
    const double rounds = After(said, "rounds started ");
    const double run_s = seconds + 0.7;
    figures.lateness_ms = rounds > 0 ? run_s * 1000 / rounds - kInterval * 1000 : 0;
    figures.median_round_ms = After(said, "round time median ");
    figures.worst_round_ms = After(said, " ms, worst ");
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        figures.median_answer_ms = times[times.size() / 2];
        figures.worst_answer_ms = times.back();
        figures.answers_per_s = static_cast<double>(times.size()) / seconds;
    }
    return figures;
}

void BM_MastersAgainstTheRounds(benchmark::State& state) {
    const int seconds = Seconds();
    for (auto _ : state) {
        const Figures quiet = Run(0, seconds);
        const Figures busy = Run(16, seconds);
        state.counters["interval_ms"] = kInterval * 1000;
        state.counters["lateness_quiet_ms"] = quiet.lateness_ms;
        state.counters["lateness_16_masters_ms"] = busy.lateness_ms;
        state.counters["round_median_quiet_ms"] = quiet.median_round_ms;
        state.counters["round_median_16_masters_ms"] = busy.median_round_ms;
        state.counters["round_worst_16_masters_ms"] = busy.worst_round_ms;
        state.counters["answer_median_ms"] = busy.median_answer_ms;
        state.counters["answer_worst_ms"] = busy.worst_answer_ms;
        state.counters["answers_per_s"] = busy.answers_per_s;
    }
}
BENCHMARK(BM_MastersAgainstTheRounds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
