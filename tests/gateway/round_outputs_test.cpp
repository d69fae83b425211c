// The outputs between rounds: each gets its turn in every pass, whatever
// the one before it did, so that a long prune or a queue of commands never
// keeps the service's watchdog from being fed.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <modbus.h>

#include "polling/round_outputs.h"

namespace {

class CountingSink : public RoundSink {
public:
    explicit CountingSink(bool busy) : busy_(busy) {}
    bool Idle(IdleLine&, Clock::time_point, Clock::time_point) override {
        ++turns;
        return busy_;
    }
    void RoundEnded(const RoundEnd&) override {}
    int turns = 0;

private:
    bool busy_;
};

TEST(RoundOutputsTest, EveryOutputGetsItsTurnWhateverTheOneBeforeDid) {
    for (const bool first_busy : {true, false}) {
        CountingSink first(first_busy), second(false), third(true);
        const std::vector<RoundSink*> sinks = {&first, &second, &third};
        Outputs outputs(sinks);
        // A line never connected: these outputs do not touch it.
        std::vector<GatewayUnit> units;
        modbus_t* context = modbus_new_tcp("127.0.0.1", 1);
        ModbusLine master(context, "tcp test", ModbusLine::Kind::Tcp, 1, 100, nullptr);
        IdleLine line{units, master};
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_TRUE(outputs.Idle(line, std::chrono::steady_clock::now())) << "some output had more to do";
        EXPECT_EQ(first.turns, 3);
        EXPECT_EQ(second.turns, 3) << "after an output that did work (" << first_busy << ")";
        EXPECT_EQ(third.turns, 3);
        modbus_free(context);
    }
}

// The history says where a round's records are; the report reads it. Each
// hears the same round whichever comes first in the composition.
class StoringSink : public RoundSink {
public:
    std::optional<Storage> Store(const RoundEnd&) override { return Storage::Stored; }
    void RoundEnded(const RoundEnd& round) override { heard = round.stored; }
    std::optional<Storage> heard;
};

class ReadingSink : public RoundSink {
public:
    void RoundEnded(const RoundEnd& round) override { heard = round.stored; }
    std::optional<Storage> heard;
};

TEST(RoundOutputsTest, EveryOutputHearsTheSameRoundInAnyOrder) {
    for (const bool history_first : {true, false}) {
        StoringSink history;
        ReadingSink report;
        const std::vector<RoundSink*> sinks =
            history_first ? std::vector<RoundSink*>{&history, &report} : std::vector<RoundSink*>{&report, &history};
        Outputs outputs(sinks);
        RoundEnd round;
        outputs.RoundEnded(round);
        EXPECT_EQ(report.heard, Storage::Stored) << (history_first ? "history first" : "report first");
        EXPECT_EQ(history.heard, Storage::Stored);
    }
}

}  // namespace

// The wait between rounds sleeps until an output's next step, and wakes
// at once for another thread's event: a sink due every 100 ms is asked
// about once per step, not at every 20 ms, and a command from another
// thread is taken long before the round is due.
class PacedSink : public RoundSink {
public:
    bool Idle(IdleLine&, Clock::time_point now, Clock::time_point) override {
        ++turns;
        if (!event.exchange(false)) return false;
        taken_at = now;
        return true;
    }
    void WaitOn(IdleWait& wait, Clock::time_point now) override {
        if (step.count() > 0) wait.By(now + step);
    }
    bool Ended() const override { return taken_at != Clock::time_point{}; }
    void RoundEnded(const RoundEnd&) override {}
    Clock::duration step{0};
    int turns = 0;
    std::atomic<bool> event{false};
    Clock::time_point taken_at{};
};

class IdleWaitTest : public ::testing::Test {
protected:
    void TearDown() override { modbus_free(context); }
    std::vector<GatewayUnit> units;
    modbus_t* context = modbus_new_tcp("127.0.0.1", 1);
    ModbusLine master{context, "tcp test", ModbusLine::Kind::Tcp, 1, 100, nullptr};
    IdleLine line{units, master};
};

TEST_F(IdleWaitTest, TheWaitSleepsUntilAnOutputsNextStep) {
    PacedSink sink;
    sink.step = std::chrono::milliseconds(100);
    const std::vector<RoundSink*> sinks = {&sink};
    Outputs outputs(sinks);
    const auto began = std::chrono::steady_clock::now();
    WaitUntil(began + std::chrono::milliseconds(500), outputs, line);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500)) << "not before the round";
    EXPECT_LE(sink.turns, 6) << "once at the start and once per step, at most";
}

TEST_F(IdleWaitTest, AnotherThreadsEventWakesTheWaitAtOnce) {
    PacedSink sink;
    const std::vector<RoundSink*> sinks = {&sink};
    Outputs outputs(sinks);
    const auto began = std::chrono::steady_clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink.event = true;
        WakeTheLoop();
    });
    WaitUntil(began + std::chrono::seconds(30), outputs, line);
    other.join();
    ASSERT_TRUE(sink.Ended()) << "the event was taken";
    EXPECT_LT(sink.taken_at - began, std::chrono::seconds(15)) << "long before the round was due";
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15)) << "the wait ended with the run";
    EXPECT_LE(sink.turns, 3) << "no wake-up but the start and the event's";
}
