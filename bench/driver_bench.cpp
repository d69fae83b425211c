// The driver's own cost per operation, next to the line time of a round.
// Every benchmark reports heap allocations per iteration as "allocs".
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/reader.h>
#include <json/writer.h>

#include "command_text.h"
#include "counting_allocator.h"
#include "null_host.h"
#include "orvo_freshair.h"

namespace {

const std::uint8_t kCoils[12] = {1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0};

// A device on a host that swallows everything.
struct Bench {
    Bench() {
        device.AttachTransport(&host);
        device.AttachSink(&host);
    }
    void Round() {
        device.RefreshStatus();
        for (int i = 0; i < 8; ++i) {
            const std::uint16_t word = static_cast<std::uint16_t>(200 + i);
            device.AnswerRegisters(&word, 1);
        }
        device.AnswerBits(kCoils, 12);
        for (int i = 0; i < 5; ++i) device.AnswerBits(kCoils + i, 1);
    }
    int Control(int code, const void* in, int in_len, void* out, int out_len) {
        int ret_len = 0;
        return device.DeviceIoControl(code, in, in_len, out, out_len, ret_len);
    }
    NullHost host;
    OrvoFreshAir device;
    std::vector<char> text = std::vector<char>(8192);
};

// Allocations per iteration over the timed loop.
class AllocationCounter {
public:
    explicit AllocationCounter(benchmark::State& state) : state_(state), start_(HeapAllocations()) {}
    ~AllocationCounter() {
        state_.counters["allocs"] = benchmark::Counter(
            static_cast<double>(HeapAllocations() - start_ - paused_), benchmark::Counter::kAvgIterations);
    }
    // What happens between Pause and Resume (an untimed set-up) is not counted.
    void Pause() { paused_from_ = HeapAllocations(); }
    void Resume() { paused_ += HeapAllocations() - paused_from_; }

private:
    benchmark::State& state_;
    std::size_t start_;
    std::size_t paused_ = 0;
    std::size_t paused_from_ = 0;
};

void BM_PollStep(benchmark::State& state) {
    Bench b;
    const std::uint16_t word = 235;
    int step = 11;
    AllocationCounter count(state);
    for (auto _ : state) {
        b.device.poll_step = step;
        if (step < 19)
            benchmark::DoNotOptimize(b.device.AnswerRegisters(&word, 1));
        else
            benchmark::DoNotOptimize(b.device.AnswerBits(kCoils, step == 19 ? 12 : 1));
        step = step == 23 ? 11 : step + 1;
    }
}
BENCHMARK(BM_PollStep);

void BM_WholeRound(benchmark::State& state) {
    Bench b;
    AllocationCounter count(state);
    for (auto _ : state) b.Round();
}
BENCHMARK(BM_WholeRound);

// The report rebuilds once per completed round: each iteration completes
// one (not timed, nor counted) and then asks for 801.
void BM_Report801AfterRound(benchmark::State& state) {
    Bench b;
    b.Round();
    AllocationCounter count(state);
    for (auto _ : state) {
        state.PauseTiming();
        count.Pause();
        b.Round();
        count.Resume();
        state.ResumeTiming();
        benchmark::DoNotOptimize(b.Control(801, nullptr, 0, b.text.data(), 8192));
    }
}
BENCHMARK(BM_Report801AfterRound);

void BM_Report801Current(benchmark::State& state) {
    Bench b;
    b.Round();
    b.Control(801, nullptr, 0, b.text.data(), 8192);
    AllocationCounter count(state);
    for (auto _ : state) benchmark::DoNotOptimize(b.Control(801, nullptr, 0, b.text.data(), 8192));
}
BENCHMARK(BM_Report801Current);

// What a bare writer costs for the same report: the yardstick for 801.
void BM_FastWriterBaseline(benchmark::State& state) {
    Bench b;
    b.Round();
    b.Control(801, nullptr, 0, b.text.data(), 8192);
    Json::FastWriter writer;
    AllocationCounter count(state);
    for (auto _ : state) benchmark::DoNotOptimize(writer.write(b.device.report));
}
BENCHMARK(BM_FastWriterBaseline);

void BM_Report803Current(benchmark::State& state) {
    Bench b;
    b.Round();
    const Json::Value* address = nullptr;
    b.Control(803, nullptr, 0, &address, sizeof address);
    AllocationCounter count(state);
    for (auto _ : state) benchmark::DoNotOptimize(b.Control(803, nullptr, 0, &address, sizeof address));
}
BENCHMARK(BM_Report803Current);

void BM_GetValue(benchmark::State& state) {
    Bench b;
    b.Round();
    const std::string name = "室内温度";
    AllocationCounter count(state);
    for (auto _ : state) {
        try {
            b.device.Get_Value(0, name);
        } catch (const std::out_of_range& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
}
BENCHMARK(BM_GetValue);

void BM_OutcomeQuery(benchmark::State& state) {
    Bench b;
    int outcome = 0;
    AllocationCounter count(state);
    for (auto _ : state) benchmark::DoNotOptimize(b.Control(0, nullptr, 0, &outcome, sizeof outcome));
}
BENCHMARK(BM_OutcomeQuery);

void BM_SetValueCommandAndAck(benchmark::State& state) {
    Bench b;
    const std::string text = R"({"signal_id":"6016A2101001","SetValue":"26"})";
    const std::uint16_t echo = 260;
    AllocationCounter count(state);
    for (auto _ : state) {
        b.Control(310, text.data(), static_cast<int>(text.size()), nullptr, 0);
        benchmark::DoNotOptimize(b.device.AnswerRegisters(&echo, 1));
    }
}
BENCHMARK(BM_SetValueCommandAndAck);

// 801 once 803 has handed out the object: the text is serialised afresh,
// since the caller may have written through the address.
void BM_Report801AfterAddress(benchmark::State& state) {
    Bench b;
    b.Round();
    const Json::Value* address = nullptr;
    b.Control(803, nullptr, 0, &address, sizeof address);
    AllocationCounter count(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(b.Control(801, nullptr, 0, b.text.data(), static_cast<int>(b.text.size())));
}
BENCHMARK(BM_Report801AfterAddress);

// The command document as the set-value and pulse commands read it, depth
// bound included, against the JSON library's plain reader on the same text.
const std::string kCommandText = R"({"signal_id":"6016A2101001","SetValue":"26"})";

void BM_CommandDocumentParse(benchmark::State& state) {
    CommandReader reader;
    AllocationCounter count(state);
    for (auto _ : state) {
        Json::Value root;
        benchmark::DoNotOptimize(reader.Parse(kCommandText.data(), static_cast<int>(kCommandText.size()), root));
    }
}
BENCHMARK(BM_CommandDocumentParse);

void BM_JsonReaderBaseline(benchmark::State& state) {
    AllocationCounter count(state);
    for (auto _ : state) {
        Json::Value root;
        Json::Reader reader;
        benchmark::DoNotOptimize(reader.parse(kCommandText.data(), kCommandText.data() + kCommandText.size(), root, true));
    }
}
BENCHMARK(BM_JsonReaderBaseline);

// Memory a host pays per device: the object itself and its report.
void PrintMemory() {
    NullHost host;
    const std::size_t start = HeapBytes();
    auto* device = new OrvoFreshAir();
    const std::size_t constructed = HeapBytes();
    device->AttachSink(&host);
    device->LoadFromCache(std::string(44, '\0'));
    const std::size_t before_build = HeapBytes();
    std::vector<char> text(8192);
    int ret_len = 0;
    device->DeviceIoControl(801, nullptr, 0, text.data(), 8192, ret_len);
    std::fprintf(stderr,
                 "memory: one device %zu bytes (sizeof %zu); its first report build allocates "
                 "%zu bytes (the 27-member report and its %d-byte text)\n",
                 constructed - start, sizeof(OrvoFreshAir), HeapBytes() - before_build, ret_len);
    delete device;
}

}  // namespace

int main(int argc, char** argv) {
    // The driver's "rvSize is" line costs a write per round, as on a
    // gateway whose standard output goes to a log.
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    const int terminal = dup(STDOUT_FILENO);
    dup2(null, STDOUT_FILENO);
    PrintMemory();
    benchmark::Initialize(&argc, argv);
    // Figures go to the real standard output.
    std::ofstream out("/proc/self/fd/" + std::to_string(terminal));
    benchmark::ConsoleReporter console(isatty(terminal) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                        : benchmark::ConsoleReporter::OO_Tabular);
    console.SetOutputStream(&out);
    console.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
