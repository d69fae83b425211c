// The outputs between rounds: each gets its turn in every pass, whatever
// the one before it did, so that a long prune or a queue of commands never
// keeps the service's watchdog from being fed.
#include <chrono>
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
