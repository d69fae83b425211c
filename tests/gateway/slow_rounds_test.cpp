// An overrun of --interval is said once while it lasts, its end is said,
// and a later overrun is said anew, however like the first.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polling/slow_rounds.h"

namespace {

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(SlowRoundsTest, EachOverrunIsSaidOnceAndItsEnd) {
    const struct {
        const char* name;
        std::vector<double> rounds_ms;  // at --interval 1
        int overruns, ends;
    } cases[] = {
        {"within", {900, 950, 999, 1000}, 0, 0},
        {"one overrun, lasting", {2809, 2700, 2900, 3000}, 1, 0},
        {"over, then back", {2809, 500, 500, 500, 500, 500}, 1, 1},
        {"a quick round inside an overrun ends nothing", {2809, 500, 2800, 500, 500, 500, 500}, 1, 0},
        // The second overrun, long after the first and of the same kind.
        {"two overruns alike", {2809, 500, 500, 500, 500, 500, 500, 2809, 2809}, 2, 1},
        {"an overrun that grows past twice is said again", {1200, 1300, 3000}, 2, 0},
    };
    for (const auto& c : cases) {
        SlowRounds slow(1.0);
        testing::internal::CaptureStderr();
        for (const double ms : c.rounds_ms) slow.Round(ms);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Count(said, "longer than --interval"), c.overruns) << c.name << ":\n" << said;
        EXPECT_EQ(Count(said, "rounds are back within --interval 1 s"), c.ends) << c.name << ":\n" << said;
    }
}

TEST(SlowRoundsTest, BackToBackRoundsNeverOverrun) {
    SlowRounds slow(0);
    testing::internal::CaptureStderr();
    slow.Round(5000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
