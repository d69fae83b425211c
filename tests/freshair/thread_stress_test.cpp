// The host's real threading: one thread delivers poll answers and completes
// rounds, one issues commands and reads outcomes, two ask for reports and
// values, all on one device at once. Built with ThreadSanitizer, which must
// find nothing.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "null_host.h"
#include "orvo_freshair.h"

namespace {

constexpr int kRounds = 2000;
constexpr int kOtherThreads = 3;

// The rounds begin only once every other thread runs, so that on a loaded
// machine they still overlap with the commands and the reports.
void PollRounds(OrvoFreshAir& device, const std::atomic<int>& started, std::atomic<bool>& done) {
    while (started < kOtherThreads) std::this_thread::yield();
    const std::uint8_t coils[12] = {1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    for (int round = 0; round < kRounds; ++round) {
        device.RefreshStatus();
        for (int i = 0; i < 8; ++i) {
            const std::uint16_t word = static_cast<std::uint16_t>(round + i);
            device.AnswerRegisters(&word, 1);
        }
        device.AnswerBits(coils, 12);
        for (int i = 0; i < 5; ++i) device.AnswerBits(coils + i, 1);
    }
    done = true;
}

void IssueCommands(OrvoFreshAir& device, std::atomic<int>& started, const std::atomic<bool>& done) {
    ++started;
    const std::string set_value = R"({"signal_id":"6016A2101001","SetValue":"21"})";
    const std::uint16_t write[2] = {300, 7};
    int ret_len = 0, outcome = 0;
    while (!done) {
        device.DeviceIoControl(310, set_value.data(), static_cast<int>(set_value.size()), nullptr,
                               0, ret_len);
        device.DeviceIoControl(0, nullptr, 0, &outcome, sizeof outcome, ret_len);
        device.DeviceIoControl(206, write, sizeof write, nullptr, 0, ret_len);
        device.DeviceIoControl(320, "601500201001", 12, nullptr, 0, ret_len);
        device.DeviceIoControl(999, nullptr, 0, &outcome, sizeof outcome, ret_len);
    }
}

void AskForReports(OrvoFreshAir& device, std::atomic<int>& started, const std::atomic<bool>& done,
                   int& reports) {
    std::vector<char> text(8192);
    const Json::Value* address = nullptr;
    int ret_len = 0;
    for (bool first = true; first || !done; first = false) {
        if (device.DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()),
                                   ret_len) == 0)
            ++reports;
        device.DeviceIoControl(803, nullptr, 0, &address, sizeof address, ret_len);
        try {
            device.Get_Value(0, "室内温度");
        } catch (const std::out_of_range&) {
        }
        if (first) ++started;
    }
    // Every text delivered is one whole report.
    Json::Value report;
    Json::Reader reader;
    device.DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()), ret_len);
    EXPECT_TRUE(reader.parse(std::string(text.data(), static_cast<std::size_t>(ret_len)), report));
}

TEST(ThreadStressTest, PollingCommandsAndReportsTogether) {
    NullHost host;
    OrvoFreshAir device;
    device.AttachTransport(&host);
    device.AttachSink(&host);
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    int reports_a = 0, reports_b = 0;

    std::thread poller(PollRounds, std::ref(device), std::cref(started), std::ref(done));
    std::thread commander(IssueCommands, std::ref(device), std::ref(started), std::cref(done));
    std::thread reader_a(AskForReports, std::ref(device), std::ref(started), std::cref(done), std::ref(reports_a));
    std::thread reader_b(AskForReports, std::ref(device), std::ref(started), std::cref(done), std::ref(reports_b));
    poller.join();
    commander.join();
    reader_a.join();
    reader_b.join();
    EXPECT_GT(reports_a + reports_b, 0);
}

// A host that judges each request by the step the device is in as it goes
// out. A write whose step still held as it went out took the round over;
// RefreshStatus restarts the chain at register 80 whatever came before.
// After such a write, a poll read of the same round must find the
// command's step, never its own: the answer that sent it moved the chain
// before the command came, not over it.
class StepJudgingHost : public NullHost {
public:
    explicit StepJudgingHost(const OrvoFreshAir& device) : device_(device) {}
    void ReadRegisters(int address, int) override { Read(address); }
    void ReadBits(int address, int) override { Read(address); }
    void WriteRegister(int, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Step() == 206) taken_over_ = true;
    }
    void RoundBegins() {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_over_ = false;
    }
    int overwritten() {
        std::lock_guard<std::mutex> lock(mutex_);
        return overwritten_;
    }

private:
    int Step() const { return __atomic_load_n(&device_.poll_step, __ATOMIC_SEQ_CST); }
    void Read(int address) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (address == 80) taken_over_ = false;
        else if (taken_over_ && Step() != 206) ++overwritten_;
    }
    const OrvoFreshAir& device_;
    std::mutex mutex_;
    bool taken_over_ = false;
    int overwritten_ = 0;
};

// An answer and a command racing for one step, from two threads as the
// host runs them: the compare-and-swap lets the command keep the step it
// took, and no answer of the round moves the chain over it.
TEST(ThreadStressTest, ACommandThatTookTheStepOverIsNeverOverwritten) {
    OrvoFreshAir device;
    StepJudgingHost host(device);
    device.AttachTransport(&host);
    device.AttachSink(&host);
    std::atomic<bool> done{false}, going{false};
    std::thread commander([&] {
        const std::uint16_t write[2] = {300, 7};
        int ret_len = 0;
        going = true;
        while (!done) device.DeviceIoControl(206, write, sizeof write, nullptr, 0, ret_len);
    });
    while (!going) std::this_thread::yield();
    const std::uint16_t word = 1;
    for (int round = 0; round < 100000; ++round) {
        host.RoundBegins();
        device.RefreshStatus();
        for (int i = 0; i < 14; ++i) device.AnswerRegisters(&word, 1);
    }
    done = true;
    commander.join();
    EXPECT_EQ(host.overwritten(), 0) << "poll reads went out over the command's step";
}

}  // namespace
