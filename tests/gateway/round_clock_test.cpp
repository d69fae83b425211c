// When the rounds start: on a fixed schedule from the first, so that the
// rounds' own cost does not stretch the interval; an overrun starts the
// next round at once and the schedule goes on from there.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "polling/round_clock.h"

namespace {

using Clock = RoundClock::Clock;
using std::chrono::milliseconds;

TEST(RoundClockTest, RoundsStartOnTheScheduleWhateverTheyCost) {
    struct Case {
        const char* what;
        int interval_ms;
        std::vector<int> ended_ms;    // when each round ended, from the first start
        std::vector<int> next_ms;     // when the next must start
    };
    const Case kCases[] = {
        {"rounds of 3 ms lose nothing", 200, {3, 203, 403}, {200, 400, 600}},
        {"a round that overruns starts the next at once", 200, {3, 450, 603}, {200, 450, 650}},
        {"back to back at interval 0", 0, {3, 7, 9}, {3, 7, 9}},
    };
    for (const Case& c : kCases) {
        const Clock::time_point first{};
        RoundClock pace(milliseconds(c.interval_ms), first);
        for (std::size_t i = 0; i < c.ended_ms.size(); ++i)
            EXPECT_EQ(pace.Next(first + milliseconds(c.ended_ms[i])), first + milliseconds(c.next_ms[i]))
                << c.what << ", round " << i + 1;
    }
}

// A lost line is tried again no sooner than a floor of its own.
TEST(RoundClockTest, ARetryWaitsAtLeastItsFloor) {
    const Clock::time_point first{};
    RoundClock pace(Clock::duration(0), first);
    EXPECT_EQ(pace.Next(first + milliseconds(5), first + milliseconds(100)), first + milliseconds(100));
    EXPECT_EQ(pace.Next(first + milliseconds(101)), first + milliseconds(101));
}

}  // namespace
