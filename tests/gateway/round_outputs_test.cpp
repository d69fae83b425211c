// The outputs between rounds: each gets its turn in every pass, whatever
// the one before it did, so that a long prune or a queue of commands never
// keeps the service's watchdog from being fed.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>
#include <modbus.h>

#include "round_outputs.h"

namespace {

class CountingSink : public RoundSink {
public:
    explicit CountingSink(bool busy) : busy_(busy) {}
    bool Idle(IdleLine&, Clock::time_point, Clock::time_point) override {
        ++turns;
        return busy_;
    }
    void RoundEnded(RoundEnd&) override {}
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
        ModbusLine master(context, "tcp test", ModbusLine::Kind::Tcp, 1, 100, false, nullptr);
        IdleLine line{units, master};
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_TRUE(outputs.Idle(line, std::chrono::steady_clock::now())) << "some output had more to do";
        EXPECT_EQ(first.turns, 3);
        EXPECT_EQ(second.turns, 3) << "after an output that did work (" << first_busy << ")";
        EXPECT_EQ(third.turns, 3);
        modbus_free(context);
    }
}

}  // namespace
