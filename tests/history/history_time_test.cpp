// The history's times as a technician types them: strict ISO 8601, every
// field its width, real dates only, and local times at the offset of their
// own date (daylight saving counts as it does on that day).
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "history_store.h"

namespace {

class HistoryTimeTest : public ::testing::Test {
protected:
    // Central European time with its summer time, as a POSIX rule, so that
    // no time-zone database is needed.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved_;
};

struct TimeCase {
    const char* text;
    std::optional<long long> epoch;
};

TEST_F(HistoryTimeTest, StrictFieldsAndTheOffsetOfTheirOwnDate) {
    const TimeCase cases[] = {
        {"2026-07-01T12:00:00Z", 1782907200},
        {"2026-07-01T12:00:00", 1782907200 - 7200},  // summer: UTC+2
        {"2026-01-01T12:00:00", 1767268800 - 3600},  // winter: UTC+1
        {"2026-07-01T12:00:00+08:00", 1782907200 - 8 * 3600},
        {"2026-07-01T12:00:00-0130", 1782907200 + 5400},
        {"2026-07-01 12:00:00Z", 1782907200},
        {"2024-02-29", 1709161200},  // a leap day, local midnight in winter
        {"2026-02-31", std::nullopt},
        {"2026-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-07-01T-1:00:00", std::nullopt},
        {"2026-07-01T24:00:00", std::nullopt},
        {"2026- 7- 1", std::nullopt},
        {"+026-07-01", std::nullopt},
        {"2026-7-1", std::nullopt},
        {"2026-07-01T12:00", std::nullopt},
        {"2026-07-01T12:00:00+8", std::nullopt},
        {"2026-07-01T12:00:00 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const TimeCase& c : cases) EXPECT_EQ(ParseIsoTime(c.text), c.epoch) << "'" << c.text << "'";
}

// A stored time is printed from its epoch and offset by arithmetic: the
// same text the C library makes, in zones east and west, on the hour and
// not, across leap days and the changes of daylight saving.
TEST_F(HistoryTimeTest, TimesPrintedFromEpochAndOffsetMatchTheLocalClock) {
    const char* zones[] = {"CET-1CEST,M3.5.0,M10.5.0/3", "UTC0", "<+08>-8", "<-0330>3:30", "<+0545>-5:45",
                           "EST5EDT,M3.2.0,M11.1.0"};
    const long long epochs[] = {0,          951782399,  951782400,  1709164800, 1774746000 - 1, 1774746000,
                                1792890000, 1798000005, 2147483647, 86399,      1782907200};
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (const long long epoch : epochs) {
            const time_t t = static_cast<time_t>(epoch);
            tm local{};
            localtime_r(&t, &local);
            char text[40];
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
            std::string expected(text);
            expected.insert(expected.size() - 2, ":");
            EXPECT_EQ(IsoTimeAt(epoch, UtcOffsetMinutes(epoch)), expected) << zone << " at " << epoch;
            EXPECT_EQ(IsoTimeWithOffset(epoch), expected) << zone << " at " << epoch;
            EXPECT_EQ(ParseIsoTime(expected), epoch) << expected;
        }
    }
}

}  // namespace
