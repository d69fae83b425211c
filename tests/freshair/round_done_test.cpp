/*
 * Checks what happens when a round ends: the record is stamped with the local time and published,
 * the exchange is reset, the named values and the rules are checked, and the record is saved.
 * LoadFromCache goes through the same ending once it has accepted a cached record of exactly 44
 * bytes. The remaining tests cover the conversion of a time into the seven-byte stamp and the
 * check_hit flag, which must describe the latest round alone.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

using ::testing::ElementsAre;
namespace pt = boost::posix_time;

class RoundDoneTest : public DeviceTest {
protected:
    // Calls RoundDone directly, without the fourteen answers before it, and returns what it
    // printed.
    std::string EndRound() {
        testing::internal::CaptureStdout();
        device.RoundDone();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(RoundDoneTest, PublishesThenResetsThenChecksThenSaves) {
    device.ao_names = {"a", "b", "c"};
    // Just one of the three names has a value, so one pair of checks is expected in the log and
    // "a" and "c" are passed over.
    device.ao_values = {{"b", 2.5f}};
    device.rules.resize(2);
    EXPECT_EQ(EndRound(), "rvSize is 2\n");
    // The order is part of the contract: the record goes out before the reset and the checks, and
    // saving comes last.
    EXPECT_THAT(host.log, ElementsAre("publish 5156 44 false", "reset", "check_ao b 2.5",
                                      "check_threshold b [] 2.5 1", "batch 2", "save 44"));
    // The batch receives both rules, and afterwards the list is empty, so the next round starts
    // without them.
    EXPECT_TRUE(device.rules.empty());
    EXPECT_EQ(device.status_word, 1);
    EXPECT_EQ(device.ao_values.size(), 1u) << "a name without a value is not inserted";
}

TEST_F(RoundDoneTest, EmptyChecksStillPublishAndSaveOnce) {
    EXPECT_EQ(EndRound(), "rvSize is 0\n");
    EXPECT_THAT(host.log, ElementsAre("publish 5156 44 false", "reset", "batch 0", "save 44"));
    EXPECT_FALSE(device.check_hit);
    EXPECT_TRUE(device.data_ready);
    // Publishing and saving must see the same bytes, which means the record does not change
    // between the two.
    EXPECT_EQ(host.published[0], host.saved[0]);
}

// Which checks report true, and whether the round ends with a hit.
struct HitCase {
    bool ao_answer;
    bool batch_answer;
    bool hit;
};

class CheckHitTest : public RoundDoneTest, public ::testing::WithParamInterface<HitCase> {};

// The flag has to be cleared when a round ends before its checks run; otherwise the true set below
// would survive the case in which neither check reports a hit.
TEST_P(CheckHitTest, DescribesTheLatestRoundOnly) {
    device.ao_names = {"t"};
    device.ao_values = {{"t", 1.0f}};
    device.check_hit = true;  // left over from an earlier round
    host.ao_report_answer = GetParam().ao_answer;
    host.batch_answer = GetParam().batch_answer;
    EndRound();
    EXPECT_EQ(device.check_hit, GetParam().hit);
}

// Either source alone is enough for a hit, so the results are combined and the batch's false does
// not cancel an earlier true.
INSTANTIATE_TEST_SUITE_P(Answers, CheckHitTest,
                         ::testing::Values(HitCase{false, false, false}, HitCase{true, false, true},
                                           HitCase{false, true, true}, HitCase{true, true, true}));

// A check that finds nothing does not take back a hit found before it in
// the same round.
TEST_F(RoundDoneTest, AHitStandsThroughTheChecksAfterIt) {
    device.ao_names = {"a", "b"};
    device.ao_values = {{"a", 1.0f}, {"b", 2.0f}};
    // The name checked last answers false. Code that assigned each result to the flag, instead of
    // adding to it, would end with no hit.
    host.ao_answers = {{"a", true}, {"b", false}};
    EndRound();
    EXPECT_THAT(host.log, ::testing::Contains("check_ao b 2")) << "the second name is still checked";
    EXPECT_TRUE(device.check_hit);
}

TEST_F(RoundDoneTest, StampsTheRecordWithTheRoundsLocalTime) {
    // The clock counts whole seconds, so the two readings may be equal to last_update; the
    // comparisons therefore allow equality.
    const pt::ptime before = pt::second_clock::local_time();
    EndRound();
    const pt::ptime after = pt::second_clock::local_time();
    EXPECT_GE(device.last_update, before);
    EXPECT_LE(device.last_update, after);
    const ttime_t expected = get_ttime(device.last_update);
    EXPECT_EQ(std::memcmp(&device.record.stamp, &expected, sizeof expected), 0);
    // Had the stamp been set after publishing, the published copy would still hold the old one and
    // differ from the record.
    EXPECT_EQ(host.published[0], RecordBytes()) << "the stamp is published with the record";
}

TEST(GetTtimeTest, CalendarFieldsYearLowByteFirst) {
    // 2023 is 0x07E7 and takes two bytes, E7 then 07. Month, day, hour, minute and second follow
    // with one byte each, so hour 14 becomes 0x0E.
    const ttime_t stamp = get_ttime(pt::time_from_string("2023-07-05 14:03:09"));
    std::uint8_t bytes[7];
    std::memcpy(bytes, &stamp, sizeof bytes);
    EXPECT_THAT(bytes, ElementsAre(0xE7, 0x07, 0x07, 0x05, 0x0E, 0x03, 0x09));
}

TEST(GetTtimeTest, SpecialTimesGiveZeros) {
    // A default ptime is not-a-date-time. Neither it nor the infinities have calendar fields, so
    // the conversion has to handle them before it asks for a year.
    for (const pt::ptime special : {pt::ptime(), pt::ptime(pt::pos_infin), pt::ptime(pt::neg_infin)}) {
        const ttime_t stamp = get_ttime(special);
        std::uint8_t bytes[7];
        std::memcpy(bytes, &stamp, sizeof bytes);
        EXPECT_THAT(bytes, ElementsAre(0, 0, 0, 0, 0, 0, 0));
    }
}

class CacheReloadTest : public RoundDoneTest {};

TEST_F(CacheReloadTest, RefusesEveryOtherLengthAndNull) {
    device.record.indoor_temp = 5;
    // The buffer has 64 bytes, as many as the largest count tried, so each refusal comes from the
    // count and not from a lack of data.
    const std::vector<std::uint8_t> bytes(64, 0xAB);
    for (int count : {0, 1, 43, 45, 64, -44}) {
        EXPECT_EQ(device.LoadFromCache(bytes.data(), count), 0) << count;
    }
    EXPECT_EQ(device.LoadFromCache(nullptr, 44), 0);
    EXPECT_EQ(device.LoadFromCache(std::string(43, 'x')), 0);
    EXPECT_EQ(device.LoadFromCache(std::string(45, 'x')), 0);
    // A refused reload leaves no trace: the record keeps its value and nothing is published, reset
    // or saved.
    EXPECT_FALSE(device.data_ready);
    EXPECT_EQ(device.record.indoor_temp, 5);
    EXPECT_TRUE(host.log.empty());
}

TEST_F(CacheReloadTest, TakesFortyFourBytesThroughAWholeRoundEnd) {
    std::vector<std::uint8_t> cached(44);
    // Bytes 1 to 44 are all different, so a shifted or partial copy cannot pass.
    for (int i = 0; i < 44; ++i) cached[i] = static_cast<std::uint8_t>(i + 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(device.LoadFromCache(cached.data(), 44), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rvSize is 0\n");

    const auto record = RecordBytes();
    // The first 37 bytes come from the cache; the last seven are the stamp, which the round end
    // replaces.
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + 37),
              std::vector<std::uint8_t>(cached.begin(), cached.begin() + 37));
    const ttime_t now = get_ttime(device.last_update);
    EXPECT_EQ(std::memcmp(record.data() + 37, &now, 7), 0) << "restamped with the current time";
    EXPECT_TRUE(device.data_ready);
    EXPECT_THAT(host.log, ElementsAre("publish 5156 44 false", "reset", "batch 0", "save 44"));
    EXPECT_EQ(host.published[0], record);
}

TEST_F(CacheReloadTest, StringFormTakesTheSameBytes) {
    // The string is given its length because it consists mostly of zero bytes. Byte 4 is the low
    // byte of indoor_temp, and 0xEB there reads as 235.
    std::string cached(44, '\0');
    cached[4] = static_cast<char>(0xEB);
    testing::internal::CaptureStdout();
    EXPECT_EQ(device.LoadFromCache(cached), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(device.record.indoor_temp, 235);
    EXPECT_EQ(host.published.size(), 1u);
}

}  // namespace
