/*
 * Pins down what Get_Value answers for a variable: the tests here expect a std::out_of_range whose
 * text tells whether the data is not ready, too old, or current with the variable unsupported. The
 * table drives FreshnessMessage directly with a fixed round time and a chosen age, while the
 * device tests move last_update and read the text through Answer. The last test checks that the
 * threshold hook leaves the device untouched.
 */
#include <stdexcept>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "freshness.h"
#include "row_name.h"

namespace {

namespace pt = boost::posix_time;

// A normal return gives a text that no test expects, so it fails the comparison; an exception of
// another type escapes and fails the test.
std::string Answer(const OrvoFreshAir& device, unsigned int index = 0,
                   const std::string& name = "") {
    try {
        device.Get_Value(index, name);
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "returned a value";
}

struct AgeCase {
    long long age_seconds;
    const char* message;
};

class FreshnessTest : public ::testing::TestWithParam<AgeCase> {};

TEST_P(FreshnessTest, ByTheAgeOfTheLatestRound) {
    const pt::ptime round = pt::time_from_string("2023-07-05 14:03:09");
    const pt::ptime now = round + pt::seconds(GetParam().age_seconds);
    EXPECT_STREQ(FreshnessMessage(true, round, now), GetParam().message)
        << GetParam().age_seconds;
}

// The limit is inclusive: 60 seconds is still current, 61 is stale. A negative age, from a clock
// set back, counts as current.
INSTANTIATE_TEST_SUITE_P(Ages, FreshnessTest,
                         ::testing::Values(AgeCase{0, "不支持变量"}, AgeCase{59, "不支持变量"},
                                           AgeCase{60, "不支持变量"}, AgeCase{61, "数据已超时"},
                                           AgeCase{86400 * 400, "数据已超时"},
                                           AgeCase{-1, "不支持变量"},
                                           AgeCase{-3600, "不支持变量"}),
    NamedBy(&AgeCase::message));

TEST(FreshnessTest, NotReadyWhateverTheTime) {
    const pt::ptime now = pt::time_from_string("2023-07-05 14:03:09");
    EXPECT_STREQ(FreshnessMessage(false, now, now), "数据未就绪");
    // A default ptime is not a date, so readiness has to decide before an age is worked out.
    EXPECT_STREQ(FreshnessMessage(false, pt::ptime(), now), "数据未就绪");
}

using ValueQueryTest = DeviceTest;

TEST_F(ValueQueryTest, NewDeviceIsNotReadyForAnyVariable) {
    EXPECT_EQ(Answer(device, 0, ""), "数据未就绪");
    EXPECT_EQ(Answer(device, 17, "室内温度"), "数据未就绪");
}

TEST_F(ValueQueryTest, CurrentAfterARoundThenStaleThenCurrentAgain) {
    testing::internal::CaptureStdout();
    device.RoundDone();
    EXPECT_EQ(Answer(device), "不支持变量");
    device.last_update -= pt::seconds(90);
    EXPECT_EQ(Answer(device, 3, "x"), "数据已超时");
    device.last_update += pt::hours(2);  // clock set back past the round
    EXPECT_EQ(Answer(device), "不支持变量");
    // The round now lies over an hour back, so only a fresh stamp from RoundDone can make the
    // answer current.
    device.last_update -= pt::hours(3);
    device.RoundDone();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Answer(device), "不支持变量");
}

TEST_F(ValueQueryTest, CurrentAfterACacheReload) {
    const std::string cached(44, '\0');
    testing::internal::CaptureStdout();
    device.LoadFromCache(cached);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Answer(device), "不支持变量");
}

TEST_F(ValueQueryTest, ThresholdHookDoesNothingInAnyMode) {
    device.record.indoor_temp = 12;
    for (int mode : {0, 1, 2, 3, 7}) {
        device.run_mode = mode;
        device.poll_step = 15;
        const auto before = RecordBytes();
        device.RunCheckThreshold();
        EXPECT_EQ(RecordBytes(), before);
        EXPECT_EQ(device.run_mode, mode);
        EXPECT_EQ(device.poll_step, 15);
        EXPECT_FALSE(device.data_ready);
    }
    EXPECT_TRUE(host.log.empty());
}

}  // namespace
