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

}  // namespace
