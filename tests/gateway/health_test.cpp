// A unit's health from its round results alone, at the times a test gives:
// which state each sequence leaves, and when an offline unit is tried next.
#include "polling/health.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = UnitHealth::Clock;
using std::chrono::seconds;

// Rounds are listed in time order, and HealthTest asserts that the unit is due before it feeds
// each one. A round after an offline state must therefore stand at or after the next try: with a
// first retry of 5 s, a unit offline at 10 s can have its next round at 15 s but not at 12 s.
struct Round {
    int at_s;  // when the unit's round ended, from the start
    bool completed;
};

struct HealthCase {
    const char* what;
    HealthPolicy policy;
    std::vector<Round> rounds;
    HealthState state;       // after the last round
    // The value also picks the final checks: a negative one asks that the unit be due at once, any
    // other is checked to the millisecond.
    int next_try_s;          // from the start; -1: not offline
    // Counts changes of state, not failures: going from online to failing to offline is 2, and
    // failed tries while already offline add nothing.
    int transitions;
};

HealthPolicy Policy(int offline_after, int first_retry_s, int retry_max_s) {
    HealthPolicy policy;
    policy.offline_after = offline_after;
    policy.first_retry = seconds(first_retry_s);
    policy.retry_max = seconds(retry_max_s);
    return policy;
}

class HealthTest : public ::testing::TestWithParam<HealthCase> {};

TEST_P(HealthTest, RoundsGiveTheStateAndTheNextTry) {
    const HealthCase& c = GetParam();
    const Clock::time_point start{};
    UnitHealth health(c.policy);
    for (const Round& round : c.rounds) {
        ASSERT_TRUE(health.Due(start + seconds(round.at_s))) << c.what << ": asked at " << round.at_s << " s, not due";
        health.RoundDone(start + seconds(round.at_s), round.completed);
    }
    // One side is a std::string so that the text is compared; two plain char pointers would be
    // compared by address.
    EXPECT_EQ(HealthStateName(health.state()), std::string(HealthStateName(c.state))) << c.what;
    EXPECT_EQ(health.transitions(), c.transitions) << c.what;
    // A unit that is online or failing has no wait, so it is due again at the very time of its
    // last round. This reads rounds.back(), so a case needs at least one round.
    if (c.next_try_s < 0) {
        EXPECT_TRUE(health.Due(start + seconds(c.rounds.back().at_s))) << c.what;
        return;
    }
    EXPECT_EQ(health.next_try() - start, seconds(c.next_try_s)) << c.what;
    // One millisecond before the next try and the try itself pin the edge: a wait too long or too
    // short by more than that fails one of the two.
    EXPECT_FALSE(health.Due(start + seconds(c.next_try_s) - std::chrono::milliseconds(1))) << c.what;
    EXPECT_TRUE(health.Due(start + seconds(c.next_try_s))) << c.what;
}

const HealthPolicy kDefault = Policy(3, 5, 300);

// The back-off cases follow from the policy. With a first retry of 5 s, going offline at 10 s
// gives a try at 15 s; its failure waits 10 s, to 25 s, and the next waits 20 s, to 45 s. With a
// maximum of 12 s the waits run 5, 10, 12, 12, which gives tries at 5, 15, 27 and 39 s.
INSTANTIATE_TEST_SUITE_P(
    Sequences, HealthTest,
    ::testing::Values(
        HealthCase{"every round completes", kDefault, {{0, true}, {5, true}}, HealthState::Online, -1, 0},
        HealthCase{"one failure: failing, still asked", kDefault, {{0, true}, {5, false}}, HealthState::Failing, -1, 1},
        HealthCase{"two failures, then a round completes", kDefault, {{0, false}, {5, false}, {10, true}},
                   HealthState::Online, -1, 2},
        HealthCase{"three failures: offline, tried again one interval later", kDefault,
                   {{0, false}, {5, false}, {10, false}}, HealthState::Offline, 15, 2},
        HealthCase{"each failed try doubles the wait", kDefault,
                   {{0, false}, {5, false}, {10, false}, {15, false}, {25, false}}, HealthState::Offline, 45, 2},
        HealthCase{"the wait stops at --retry-max", Policy(1, 5, 12),
                   {{0, false}, {5, false}, {15, false}, {27, false}}, HealthState::Offline, 39, 1},
        HealthCase{"a try that completes is online again, the back-off reset", kDefault,
                   {{0, false}, {5, false}, {10, false}, {15, true}, {20, false}}, HealthState::Failing, -1, 4},
        HealthCase{"--offline-after 1: offline at the first failure", Policy(1, 5, 300), {{0, true}, {5, false}},
                   HealthState::Offline, 10, 1},
        HealthCase{"failures that do not follow each other never make it offline", kDefault,
                   {{0, false}, {5, false}, {10, true}, {15, false}, {20, false}, {25, true}}, HealthState::Online,
                   -1, 4}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(HealthChangeTest, SaysWhatChangedAndHowLongTheUnitWasAway) {
    UnitHealth health(kDefault);
    const Clock::time_point start{};
    EXPECT_FALSE(health.RoundDone(start, true));
    const auto failing = health.RoundDone(start + seconds(5), false);
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->from, HealthState::Online);
    EXPECT_EQ(failing->to, HealthState::Failing);
    // The second failure in a row leaves the unit failing, so RoundDone returns an empty result; a
    // change is reported when the state differs, not at each failure.
    EXPECT_FALSE(health.RoundDone(start + seconds(10), false));
    const auto offline = health.RoundDone(start + seconds(15), false);
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->to, HealthState::Offline);
    EXPECT_EQ(offline->failed_rounds, 3);
    const auto back = health.RoundDone(start + seconds(135), true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->from, HealthState::Offline);
    EXPECT_EQ(back->to, HealthState::Online);
    // The two durations start at different points. The unit left online at 5 s and came back at
    // 135 s, so it was away for 130 s; it was offline from 15 s, so its offline time is 120 s, and
    // asking at 200 s adds nothing for the time since it came back.
    EXPECT_EQ(back->since_left_online, seconds(130));
    EXPECT_EQ(health.OfflineTime(start + seconds(200)), seconds(120));
    EXPECT_EQ(health.asked(), 5);
    EXPECT_EQ(health.completed(), 2);
}

TEST(HealthChangeTest, ALineBackMakesOfflineUnitsDueAtOnce) {
    UnitHealth health(Policy(1, 5, 300));
    const Clock::time_point start{};
    health.RoundDone(start, false);
    // The failed try at 5 s doubles the wait to 10 s, so the next try would be at 15 s and the
    // unit is not due at 6 s. LineBack at 6 s then makes it due at that same instant.
    health.RoundDone(start + seconds(5), false);
    ASSERT_FALSE(health.Due(start + seconds(6)));
    health.LineBack(start + seconds(6));
    EXPECT_TRUE(health.Due(start + seconds(6)));
}

}  // namespace
