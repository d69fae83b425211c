// Unit health end to end: three simulated stations on one line, the third
// silent. It goes failing, then offline after --offline-after rounds, and
// is left alone until its next try while the other two complete every
// round; when its fault ends it comes back. The jsonl states, the lines on
// standard error and the history's health changes tell the same story.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background_sim.h"
#include "child_process.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

enum class Line { Pty, Tcp };

class UnitHealthTest : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override { history = testing::TempDir() + "orvo-health-" + std::to_string(getpid()) + ".db"; }
    void TearDown() override {
        for (const char* end : {"", "-wal", "-shm"}) unlink((history + end).c_str());
    }
    // Stations 1, 2 and 3; station 3 silent for `silent_requests` of its
    // requests (0: all).
    void StartLine(int silent_requests) {
        const auto kind = GetParam() == Line::Tcp ? SimulatedLineKind::Tcp : SimulatedLineKind::Pty;
        line = StartSimulatedLine(kind,
                                  {"--steady", "--unit", "1,2,3", "--fault", "silent", "--fault-unit", "3",
                                   "--fault-count", std::to_string(silent_requests)},
                                  unit);
        ASSERT_FALSE(line.empty()) << unit->first_line() << unit->Errors();
    }
    std::vector<std::string> HostArgs(std::vector<std::string> args) const {
        args.insert(args.begin(), line.begin(), line.end());
        args.insert(args.end(), {"--unit", "1,2,3", "--timeout", "300", "--offline-after", "2", "--history", history});
        return HostCommand(args);
    }
    // The states of station `station`'s lines, in order.
    static std::vector<std::string> States(const std::vector<std::string>& lines, int station) {
        std::vector<std::string> states;
        for (const std::string& line : lines) {
            const Json::Value row = Parse(line);
            if (row["unit"].asInt() == station) states.push_back(row["state"].asString());
        }
        return states;
    }
    // The health changes the history holds for dev id `dev_id`, as
    // "previous>state".
    std::vector<std::string> Changes(unsigned dev_id) {
        const ProcessResult events = RunProcess(
            HostCommand({"history", "--history", history, "--events", "--dev-id", std::to_string(dev_id)}));
        EXPECT_EQ(events.exit_status, 0) << events.err;
        std::vector<std::string> changes;
        for (const std::string& line : Lines(events.out)) {
            const Json::Value event = Parse(line);
            EXPECT_EQ(event["station"].asInt(), static_cast<int>(dev_id)) << line;
            changes.push_back(event["previous"].asString() + ">" + event["state"].asString());
        }
        return changes;
    }

    std::unique_ptr<BackgroundProcess> unit;
    std::vector<std::string> line;
    std::string history;
};

TEST_P(UnitHealthTest, ADeadUnitGoesOfflineAndTheOthersKeepCompleting) {
    StartLine(0);
    const ProcessResult run = RunProcess(HostArgs({"--rounds", "6", "--interval", "0", "--format", "jsonl"}), 60);
    EXPECT_EQ(run.exit_status, 1) << "the exit status of a finite run stays: a round failed\n" << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 18u) << "every unit has a line every round\n" << run.out;
    for (int station : {1, 2}) EXPECT_EQ(States(lines, station), std::vector<std::string>(6, "online"));
    const std::vector<std::string> dead = States(lines, 3);
    EXPECT_EQ(dead, (std::vector<std::string>{"failing", "offline", "offline", "offline", "offline", "offline"}));
    int skipped = 0;
    for (const std::string& text : lines) {
        const Json::Value row = Parse(text);
        if (row["unit"].asInt() != 3 || !row.isMember("next_try")) continue;
        ++skipped;
        EXPECT_FALSE(row.isMember("ok")) << "a skipped round is not a failed one: " << text;
        EXPECT_THAT(row["since"].asString(), ::testing::MatchesRegex("[0-9]{4}-.*"));
    }
    // Its first try waits at least a second: back-to-back rounds skip it.
    EXPECT_GE(skipped, 1) << run.out;

    // One line when it goes offline, not one per round after.
    EXPECT_THAT(run.err, HasSubstr("unit 3 (dev id 3): failing (1 of 2): FC03 @80 x1: time-out after 300 ms"));
    EXPECT_THAT(run.err, HasSubstr("unit 3 (dev id 3): offline after 2 failed rounds (FC03 @80 x1: time-out after "
                                   "300 ms"));
    EXPECT_EQ(run.err.find("offline after"), run.err.rfind("offline after")) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("unit 1 (dev id 1)")));
    EXPECT_EQ(Changes(3), (std::vector<std::string>{"online>failing", "failing>offline"}));
    EXPECT_TRUE(Changes(1).empty());
}

// At an interval over a second, an offline unit's first try waits one
// interval: the back-off is counted in the interval's own seconds.
TEST_P(UnitHealthTest, TheFirstTryOfAnOfflineUnitWaitsOneInterval) {
    StartLine(0);
    const ProcessResult run = RunProcess(HostArgs({"--rounds", "2", "--interval", "2.5", "--format", "none"}), 60);
    EXPECT_THAT(run.err, HasSubstr("unit 3 (dev id 3): offline after 2 failed rounds"));
    EXPECT_THAT(run.err, ::testing::ContainsRegex("offline after 2 failed rounds \\([^\n]*\\); next try in 3 s\n"))
        << "2.5 s, up to the next second\n" << run.err;
}

TEST_P(UnitHealthTest, AUnitComesBackWhenItsFaultEnds) {
    StartLine(2);  // its first two rounds' first requests
    const ProcessResult run = RunProcess(HostArgs({"--rounds", "8", "--interval", "0.5", "--format", "jsonl"}), 60);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    const std::vector<std::string> states = States(Lines(run.out), 3);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0], "failing");
    EXPECT_EQ(states[1], "offline");
    EXPECT_EQ(states.back(), "online") << run.out;
    EXPECT_THAT(run.err, HasSubstr("unit 3: online again after "));
    EXPECT_EQ(Changes(3), (std::vector<std::string>{"online>failing", "failing>offline", "offline>online"}));
}

// A person's table says the state in each unit's heading.
TEST_P(UnitHealthTest, TheTableHeadingSaysTheState) {
    StartLine(0);
    const ProcessResult run = RunProcess(HostArgs({"--rounds", "3", "--interval", "0", "--format", "table"}), 60);
    std::vector<std::string> headings;
    for (const std::string& text : Lines(run.out))
        if (text.rfind("== unit 3 ", 0) == 0) headings.push_back(text);
    ASSERT_EQ(headings.size(), 3u) << run.out;
    EXPECT_EQ(headings[0], "== unit 3 (dev id 3) round 1: failed; failing (1 of 2)");
    EXPECT_THAT(headings[1], ::testing::MatchesRegex("== unit 3 \\(dev id 3\\) round 2: failed; offline since "
                                                     "[0-9]{4}-[0-9]{2}-[0-9]{2}T.*, next try in 1 s"));
    EXPECT_THAT(headings[2], ::testing::MatchesRegex("== unit 3 \\(dev id 3\\) round 3: offline since .*, next try "
                                                     "in 1 s"));
    EXPECT_THAT(run.out, HasSubstr("== unit 1 (dev id 1) round 3: online\n"));
}

// Polling for good: the summary at the end names each unit's tally.
TEST_P(UnitHealthTest, TheSummaryTalliesEachUnit) {
    StartLine(0);
    std::vector<std::string> argv = HostArgs({"--rounds", "0", "--interval", "0", "--format", "jsonl"});
    argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >/dev/null"});
    BackgroundProcess host(argv);
    ASSERT_EQ(host.first_line(), "started");
    for (int i = 0; i < 200 && host.Errors().find("offline after") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(host.Interrupt(), 0) << "a stop asked for is a success, failed rounds or not";
    const std::string said = host.Errors();
    EXPECT_THAT(said, ::testing::ContainsRegex("unit 1 \\(dev id 1\\): asked [0-9]+ rounds, completed [0-9]+, "
                                               "failed 0; offline 0 s in all; 0 changes of state; now online"));
    EXPECT_THAT(said, ::testing::ContainsRegex("unit 3 \\(dev id 3\\): asked [0-9]+ rounds, completed 0, failed "
                                               "[0-9]+; offline .* in all; 2 changes of state; now offline"));
}

INSTANTIATE_TEST_SUITE_P(Lines, UnitHealthTest, ::testing::Values(Line::Pty, Line::Tcp),
                         [](const auto& info) { return info.param == Line::Pty ? "Rtu" : "Tcp"; });

}  // namespace
