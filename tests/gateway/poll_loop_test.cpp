// The poll loop in the process, on the simulated line with the built
// plug-in: what every output hears of each round and in what order, and
// the exit status from the rounds, the history's tally and the outputs.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/line_options.h"
#include "config/poll_options.h"
#include "config/unit_settings.h"
#include "polling/line_setup.h"
#include "polling/plugin_loader.h"
#include "polling/rounds.h"
#include "polling/stop_signal.h"
#include "polling/units.h"
#include "row_name.h"

namespace {

// Every call an output got, in one journal that all outputs share.
struct Journal {
    std::vector<std::string> calls;
};

class RecordingSink : public RoundSink {
public:
    RecordingSink(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}

    void UnitDone(const UnitRound& unit, Clock::time_point) override {
        Say("unit " + std::to_string(unit.unit->station) + (unit.completed() ? " completed" : " failed"));
    }
    std::optional<Storage> Store(const RoundEnd& round) override {
        Say("store " + std::to_string(round.round));
        return stores ? std::optional<Storage>(Storage::Stored) : std::nullopt;
    }
    void RoundEnded(const RoundEnd& round) override {
        Say("round " + std::to_string(round.round) + (round.stored ? " stored" : ""));
        rounds.push_back(round.round);
    }
    bool Idle(IdleLine&, Clock::time_point, Clock::time_point) override {
        ++idle_turns;
        return false;
    }
    void Finished() override { Say("finished"); }
    bool Ended() const override { return end_after > 0 && static_cast<int>(rounds.size()) >= end_after; }
    bool Failed() const override { return fails; }
    std::optional<StoreTally> Stored() const override { return tally; }

    bool stores = false;
    bool fails = false;
    int end_after = 0;  // rounds after which its reader is gone; 0: never
    std::optional<StoreTally> tally;
    std::vector<int> rounds;
    int idle_turns = 0;

private:
    void Say(const std::string& what) { journal_.calls.push_back(name_ + ": " + what); }
    std::string name_;
    Journal& journal_;
};

class PollLoopTest : public ::testing::Test {
protected:
    // Units at `stations` on a simulated line that serves `served`.
    void Open(const std::vector<int>& stations, const std::vector<int>& served) {
        std::string error;
        plugin_ = LoadedPlugin::Load(ORVO_PLUGIN_PATH, error);
        ASSERT_TRUE(plugin_) << error;
        LineOptions line_options;
        line_options.timeout_ms = 1000;  // a loaded machine still answers within it
        ASSERT_TRUE(OpenLine(line_options, served, served[0], line_, error)) << error;
        master_ = MakeMaster(line_options, stations[0], line_, StopFlag());
        std::vector<UnitConfig> configs;
        for (const int station : stations)
            configs.push_back(UnitConfig{station, static_cast<unsigned>(station), "", UnitSettings{}});
        Json::Value settings;
        ASSERT_TRUE(ParseSettings(PollOptions{}.settings, settings, error)) << error;
        ASSERT_TRUE(MakeUnits(configs, poll_, settings, *plugin_->DeviceProvider(), *master_, nullptr, units_, error))
            << error;
    }
    void TearDown() override {
        units_.clear();  // the devices before the plug-in that made them
        master_.reset();
    }
    int Run(const std::vector<RoundSink*>& sinks) {
        return RunRounds(poll_, units_, *master_, sinks, [](std::chrono::steady_clock::time_point) {});
    }

    PollOptions poll_;
    Journal journal_;
    std::unique_ptr<LoadedPlugin> plugin_;
    Line line_;
    std::unique_ptr<ModbusLine> master_;
    std::vector<GatewayUnit> units_;
};

TEST_F(PollLoopTest, EveryOutputHearsEachUnitThenTheStorageThenTheRound) {
    poll_.rounds = 2;
    poll_.interval = 0.05;
    Open({1, 2}, {1, 2});
    RecordingSink report("report", journal_), history("history", journal_);
    history.stores = true;
    history.tally = StoreTally{4, 4};
    // The history composed after the report: the report still hears where
    // the round's records are.
    EXPECT_EQ(Run({&report, &history}), 0);
    const std::vector<std::string> expected = {
        "report: unit 1 completed", "history: unit 1 completed", "report: unit 2 completed",
        "history: unit 2 completed", "report: store 1", "history: store 1",
        "report: round 1 stored", "history: round 1 stored",
        "report: unit 1 completed", "history: unit 1 completed", "report: unit 2 completed",
        "history: unit 2 completed", "report: store 2", "history: store 2",
        "report: round 2 stored", "history: round 2 stored",
        "history: finished", "report: finished",
    };
    EXPECT_EQ(journal_.calls, expected);
    // Between the rounds, each output got its turn.
    EXPECT_GE(report.idle_turns, 1);
    EXPECT_GE(history.idle_turns, 1);
}

// How a run of three rounds ends, by what its outputs and units did.
struct EndRow {
    const char* what;
    std::vector<int> served;          // the stations the line answers for; the units are 1 and 2
    std::optional<StoreTally> tally;  // the history's, when there is one
    bool fails;                       // an output could not do its work
    int end_after;                    // an output's reader goes after this many rounds; 0: never
    int status;
    int rounds_heard;
};

class PollLoopEndTest : public PollLoopTest, public ::testing::WithParamInterface<EndRow> {};

TEST_P(PollLoopEndTest, TheExitStatusSaysWhatTheRunDid) {
    const EndRow& row = GetParam();
    poll_.rounds = 3;
    poll_.interval = 0;
    Open({1, 2}, row.served);
    RecordingSink output("output", journal_);
    output.tally = row.tally;
    output.fails = row.fails;
    output.end_after = row.end_after;
    EXPECT_EQ(Run({&output}), row.status);
    EXPECT_EQ(static_cast<int>(output.rounds.size()), row.rounds_heard);
    EXPECT_EQ(journal_.calls.back(), "output: finished");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PollLoopEndTest,
    ::testing::Values(
        EndRow{"every round of every unit completed", {1, 2}, std::nullopt, false, 0, 0, 3},
        EndRow{"and every record stored", {1, 2}, StoreTally{6, 6}, false, 0, 0, 3},
        EndRow{"a record the history lost", {1, 2}, StoreTally{6, 5}, false, 0, 1, 3},
        EndRow{"a unit that never answered", {1}, std::nullopt, false, 0, 1, 3},
        EndRow{"an output that failed", {1, 2}, std::nullopt, true, 0, 1, 3},
        EndRow{"the report's reader went after round 1", {1, 2}, std::nullopt, false, 1, 0, 1},
        EndRow{"the reader went, though a unit never answered", {1}, std::nullopt, false, 2, 0, 2}),
    NamedBy(&EndRow::what));

}  // namespace
