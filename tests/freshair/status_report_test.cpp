/*
 * Checks the status report that code 801 returns as JSON text and code 803 as the address of the
 * Json::Value inside the device. CompleteRound loads a finished record, and the next request
 * builds the report from it; device.report_time remembers which last_update it was built for, so
 * further requests reuse it until another round completes. The remaining tests call
 * BuildStatusReport or WriteStatusReportText on a record directly, to check the value tables and
 * to hold the two builders to the same bytes.
 */
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "device_fixture.h"
#include "status_report.h"
#include "row_name.h"

namespace {

using ::testing::UnorderedElementsAreArray;

// Uses EXPECT because the ASSERT macros need a function that returns void. After a failed parse
// the caller therefore goes on with whatever value is left, and the failure message carries the
// text.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// Adds to the device fixture a way to finish a round without polling, and a way to fetch the
// report text.
class StatusReportTest : public DeviceTest {
protected:
    // Hands the device a record as a round's end would, so the report is
    // built from it on the next request.
    void CompleteRound(const OrvoFreshAir_Data_t& record) {
        // Swallows anything the load prints to standard output, keeping the test log readable; the
        // captured text is dropped.
        testing::internal::CaptureStdout();
        // The record goes in as raw bytes together with its size, so the test depends on the
        // struct's layout but not on fourteen answered requests.
        device.LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof record);
        testing::internal::GetCapturedStdout();
    }
    // The text has no terminating zero, so the string is cut by ret_len, which the call sets. The
    // buffer must stay larger than any report asked for here.
    std::string ReportText() {
        std::vector<char> out(8192);
        EXPECT_EQ(Control(801, nullptr, 0, out.data(), static_cast<int>(out.size())), 0);
        return std::string(out.data(), static_cast<std::size_t>(ret_len));
    }
    // Values picked to hit the edges: a temperature above the signed 16-bit range, output bytes
    // other than 0 and 1, and alarms set to both 2 and 1. The stamp stays zero because the end of
    // the round fills it in.
    static OrvoFreshAir_Data_t ExampleRecord() {
        OrvoFreshAir_Data_t record{};
        record.indoor_temp = 231;
        record.indoor_humi = 556;
        record.fresh_temp = 120;
        record.mixed_temp = 65526;
        record.energy_total = 12345;
        record.temp_set = 260;
        record.humi_set = 235;
        record.unit_state = 2;
        const std::uint8_t outputs[12] = {1, 0, 2, 0, 1, 0, 1, 1, 0, 255, 0, 1};
        std::memcpy(record.outputs, outputs, sizeof outputs);
        record.high_water_alarm = 2;
        record.leak_alarm = 1;
        return record;
    }
};

TEST_F(StatusReportTest, EveryMemberOfOneRound) {
    CompleteRound(ExampleRecord());
    const Json::Value report = Parse(ReportText());
    ASSERT_TRUE(report.isObject());

    // Numbers: the single-precision quotient, widened.
    EXPECT_EQ(report["室内温度"].asDouble(), 23.100000381469727);
    EXPECT_EQ(report["室内湿度"].asDouble(), 55.599998474121094);
    EXPECT_EQ(report["新风温度"].asDouble(), 12.0);
    // The raw 65526 is read as unsigned and gives 6552.6. Read as a signed value it would be -10
    // and show as -1.
    EXPECT_EQ(report["混风温度"].asDouble(), 6552.60009765625);
    // Energy is the one number here scaled by a hundred: 12345 becomes 123.45, again rounded to
    // single precision.
    EXPECT_EQ(report["总耗电能"].asDouble(), 123.44999694824219);
    EXPECT_EQ(report["温度设定"].asDouble(), 26.0);
    EXPECT_EQ(report["湿度设定"].asDouble(), 23.5);
    EXPECT_EQ(report["机组状态"].asString(), "通风");

    // Listed in the order of the record's output bytes, so the third, 2, and the tenth, 255, are
    // the two that show as 无效值.
    const std::pair<const char*, const char*> outputs[] = {
        {"送风机", "启动"},  {"排风机", "停止"},  {"进水阀", "无效值"}, {"排水阀", "停止"},
        {"空调输出", "启动"}, {"加湿水泵", "停止"}, {"新风阀1", "启动"}, {"新风阀2", "启动"},
        {"回风阀1", "停止"}, {"回风阀2", "无效值"}, {"混风阀1", "停止"}, {"混风阀2", "启动"},
    };
    for (const auto& [key, text] : outputs) EXPECT_EQ(report[key].asString(), text) << key;

    const std::tuple<const char*, const char*, bool> alarms[] = {
        {"相序保护", "正常", false}, {"高水位保护", "告警", true}, {"低水位保护", "正常", false},
        {"漏水保护", "告警", true},  {"超高水位保护", "正常", false},
    };
    // An object keyed by alarm name, despite its own name. It repeats the five alarm texts as
    // booleans.
    const Json::Value& flags = report["AlertArray"];
    ASSERT_TRUE(flags.isObject());
    EXPECT_EQ(flags.size(), 5u);
    for (const auto& [key, text, tripped] : alarms) {
        EXPECT_EQ(report[key].asString(), text) << key;
        // The type is checked first, because asBool would also convert a number such as 2 and hide
        // a flag stored as the raw byte.
        ASSERT_TRUE(flags[key].isBool()) << key;
        EXPECT_EQ(flags[key].asBool(), tripped) << key;
    }

    // The expected time comes from last_update, the moment the round completed, since the record
    // was loaded with a zero stamp. Its parts are joined without padding.
    const ttime_t stamp = get_ttime(device.last_update);
    const std::string expected_time = std::to_string(stamp.year) + "-" +
                                      std::to_string(stamp.month) + "-" +
                                      std::to_string(stamp.day) + " " +
                                      std::to_string(stamp.hour) + ":" +
                                      std::to_string(stamp.minute) + ":" +
                                      std::to_string(stamp.second);
    EXPECT_EQ(report["更新时间"].asString(), expected_time);

    std::vector<std::string> keys = report.getMemberNames();
    // Compares the complete set of keys, so an added, renamed or missing member fails here even if
    // no other check reads it.
    EXPECT_THAT(keys, UnorderedElementsAreArray(std::vector<std::string>{
                          "室内温度", "室内湿度", "新风温度", "混风温度", "总耗电能", "温度设定",
                          "湿度设定", "机组状态", "送风机", "排风机", "进水阀", "排水阀",
                          "空调输出", "加湿水泵", "新风阀1", "新风阀2", "回风阀1", "回风阀2",
                          "混风阀1", "混风阀2", "相序保护", "高水位保护", "低水位保护",
                          "漏水保护", "超高水位保护", "AlertArray", "更新时间"}));
}

// A host process that takes its locale from the environment
// (setlocale(LC_ALL, "")) under one with a decimal comma: the report is
// still JSON, its numbers written with a point. The locale is compiled
// for the test from the system's sources when it is not installed.
TEST_F(StatusReportTest, ALocaleWithADecimalCommaStillGivesJson) {
    // The process id keeps test runs going on at the same time from building, or deleting, each
    // other's locale.
    const std::string dir = testing::TempDir() + "orvo-locale-" + std::to_string(getpid());
    // setlocale returns null when the locale is not available, and only then is one compiled.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        if (std::system(("mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir +
                         "/de_DE.UTF-8 >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "skipped: no de_DE locale, and localedef cannot make one (the locales package)";
        // glibc looks for locales in LOCPATH, so it has to be set before setlocale is tried again.
        setenv("LOCPATH", dir.c_str(), 1);
    }
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "skipped: the de_DE locale localedef made does not load here";
    }
    char shown[16];
    // Confirms that printf now writes 1,5. Without a comma in effect the test would pass and prove
    // nothing.
    std::snprintf(shown, sizeof shown, "%.1f", 1.5);
    EXPECT_STREQ(shown, "1,5") << "the locale's decimal comma is in effect";
    CompleteRound(ExampleRecord());
    // The text must be made while the locale is still active; this is the only step that needs it.
    const std::string text = ReportText();
    // The locale belongs to the whole process, so it is put back before parsing and before the
    // checks. The reader then works under "C", and later tests do not inherit the comma.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::system(("rm -rf " + dir).c_str());
    const Json::Value report = Parse(text);
    EXPECT_EQ(report["室内温度"].asDouble(), 23.100000381469727) << text;
    EXPECT_EQ(report["温度设定"].asDouble(), 26.0);
    // The trace a decimal comma would leave: 23.100000381469727 written as 23,100000381469727.
    EXPECT_EQ(text.find(",100000"), std::string::npos) << text;
}

// The stamp's fields run from year to second and are printed as plain numbers, so 3 minutes is 3
// and not 03. A zero stamp is printed the same way and not rejected as a date.
TEST(StatusReportBuildTest, StampTextHasNoLeadingZeros) {
    OrvoFreshAir_Data_t record{};
    record.stamp = ttime_t{2023, 7, 5, 14, 3, 9};
    Json::Value report;
    BuildStatusReport(record, report);
    EXPECT_EQ(report["更新时间"].asString(), "2023-7-5 14:3:9");
    record.stamp = ttime_t{0, 0, 0, 0, 0, 0};
    // Builds into a value that already holds a report; the second stamp has to replace the first.
    BuildStatusReport(record, report);
    EXPECT_EQ(report["更新时间"].asString(), "0-0-0 0:0:0");
}

// An alarm at rest is still listed as false, never left out, so a caller can rely on five flags.
// The 27 members count AlertArray as one.
TEST(StatusReportBuildTest, AllAlarmsNormalStillGiveFiveFlags) {
    OrvoFreshAir_Data_t record{};
    Json::Value report;
    BuildStatusReport(record, report);
    EXPECT_EQ(report.size(), 27u);
    ASSERT_EQ(report["AlertArray"].size(), 5u);
    for (const auto& key : report["AlertArray"].getMemberNames())
        EXPECT_FALSE(report["AlertArray"][key].asBool()) << key;
    EXPECT_EQ(report["机组状态"].asString(), "关机");
}

// Raw unit_state, and the text shown.
struct StateCase {
    // All sixteen bits count. 256 has a zero low byte, and a lookup on that byte alone would show
    // 关机 instead of 无效值.
    std::uint16_t raw;
    const char* text;
};

class UnitStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(UnitStateTest, ByTheStateTable) {
    OrvoFreshAir_Data_t record{};
    record.unit_state = GetParam().raw;
    // Puts the low byte of the same number in the first output, whose table differs: 2 is 无效值 for
    // an output but 通风 for the unit state, so a mix-up of the tables would show.
    record.outputs[0] = static_cast<std::uint8_t>(GetParam().raw);
    Json::Value report;
    BuildStatusReport(record, report);
    EXPECT_EQ(report["机组状态"].asString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(States, UnitStateTest,
                         ::testing::Values(StateCase{0, "关机"}, StateCase{1, "开机"},
                                           StateCase{2, "通风"}, StateCase{3, "故障"},
                                           StateCase{4, "无效值"}, StateCase{256, "无效值"},
                                           StateCase{65535, "无效值"}),
    NamedBy(&StateCase::text));

// Raw output and alarm byte, and what they show.
struct ByteCase {
    // One byte put through both tables, which part ways above 1: an output then has no valid text,
    // while an alarm counts as tripped.
    std::uint8_t raw;
    const char* output;
    const char* alarm;
    bool flag;
};

class ByteTablesTest : public ::testing::TestWithParam<ByteCase> {};

// Fills all twelve outputs but reads only the first and the last, 送风机 and 混风阀2, which catches a
// table that is shifted or stops short.
TEST_P(ByteTablesTest, OutputAndAlarmTables) {
    OrvoFreshAir_Data_t record{};
    std::memset(record.outputs, GetParam().raw, sizeof record.outputs);
    record.overflow_alarm = GetParam().raw;
    Json::Value report;
    BuildStatusReport(record, report);
    EXPECT_EQ(report["混风阀2"].asString(), GetParam().output);
    EXPECT_EQ(report["送风机"].asString(), GetParam().output);
    EXPECT_EQ(report["超高水位保护"].asString(), GetParam().alarm);
    EXPECT_EQ(report["AlertArray"]["超高水位保护"].asBool(), GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ByteTablesTest,
                         ::testing::Values(ByteCase{0, "停止", "正常", false},
                                           ByteCase{1, "启动", "告警", true},
                                           ByteCase{2, "无效值", "告警", true},
                                           ByteCase{255, "无效值", "告警", true}),
    NamedBy(&ByteCase::output));

// With no round completed and no time set, neither code builds anything: 801 serialises the null
// value and 803 already hands out the address of the device's own report. The five bytes are the
// word null and the writer's newline.
TEST_F(StatusReportTest, BeforeAnyRoundTheReportIsNull) {
    EXPECT_EQ(ReportText(), "null\n");
    EXPECT_EQ(ret_len, 5);
    EXPECT_EQ(Json::FastWriter().write(Json::Value()), "null\n") << "the writer's text for null";
    const Json::Value* address = nullptr;
    EXPECT_EQ(Control(803, nullptr, 0, &address, sizeof address), 0);
    EXPECT_EQ(address, &device.report);
    EXPECT_TRUE(address->isNull());
    EXPECT_TRUE(device.report_time.is_not_a_date_time());
}

// A host whose last_update holds a time before any round has completed:
// the first request builds the report of the all-zero record.
TEST_F(StatusReportTest, AHostTimeBeforeAnyRoundBuildsTheZeroReport) {
    // A last_update that differs from report_time is enough to start a build. The time shown still
    // comes from the record's stamp, which is why it reads 0-0-0 0:0:0.
    device.last_update = boost::posix_time::ptime(boost::gregorian::date(2026, 12, 18));
    const Json::Value report = Parse(ReportText());
    ASSERT_TRUE(report.isObject());
    EXPECT_EQ(report.size(), 27u);
    EXPECT_EQ(report["更新时间"].asString(), "0-0-0 0:0:0");
    EXPECT_EQ(report["室内温度"].asDouble(), 0.0);
    EXPECT_EQ(report["机组状态"].asString(), "关机");
    EXPECT_EQ(report["送风机"].asString(), "停止");
    EXPECT_EQ(report["漏水保护"].asString(), "正常");
    EXPECT_FALSE(report["AlertArray"]["漏水保护"].asBool());
    EXPECT_EQ(device.report_time, device.last_update);
}

// What a caller writes through the 803 address shows in the next 801, until
// the next round's build replaces it.
TEST_F(StatusReportTest, WritesThroughTheAddressShowInTheText) {
    CompleteRound(ExampleRecord());
    EXPECT_EQ(Parse(ReportText())["室内温度"].asDouble(), 23.100000381469727);
    Json::Value* address = nullptr;
    ASSERT_EQ(Control(803, nullptr, 0, &address, sizeof address), 0);
    (*address)["室内温度"] = 99;
    // Read twice with a write in between and no new round, so a text kept from the first request
    // would still say 99 the second time.
    EXPECT_EQ(Parse(ReportText())["室内温度"].asDouble(), 99.0);
    (*address)["室内温度"] = 98;
    EXPECT_EQ(Parse(ReportText())["室内温度"].asDouble(), 98.0) << "serialised afresh each time";
    OrvoFreshAir_Data_t changed = ExampleRecord();
    changed.indoor_temp = 100;
    // The new round wins over the caller's edit: 100 tenths shows as 10, not 98.
    CompleteRound(changed);
    EXPECT_EQ(Parse(ReportText())["室内温度"].asDouble(), 10.0);
}

// The writer's text of the report the object would hold, built afresh.
std::string WritersText(const OrvoFreshAir_Data_t& record) {
    Json::Value report;
    BuildStatusReport(record, report);
    return Json::FastWriter().write(report);
}

TEST_F(StatusReportTest, TextIsTheWritersTextForTheReport) {
    CompleteRound(ExampleRecord());
    const std::string text = ReportText();
    OrvoFreshAir_Data_t shown = ExampleRecord();
    // Without the device's own stamp the expected text would carry zeros for the time and never
    // match.
    shown.stamp = device.record.stamp;  // the round's, set at its end
    EXPECT_EQ(text, WritersText(shown));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(ret_len, static_cast<int>(text.size()));
    Json::Value* address = nullptr;
    ASSERT_EQ(Control(803, nullptr, 0, &address, sizeof address), 0);
    // Serialising the object behind the 803 address must give the same bytes as 801, so callers of
    // either code see one report.
    EXPECT_EQ(Json::FastWriter().write(*address), text) << "the object given out is the one the text shows";
    EXPECT_EQ(ReportText(), text);
}

// The text written straight from the record is the writer's, byte for byte,
// for every value a register can hold (each scaled as tenths and as
// hundredths), every state and stamp, in and out of range.
TEST(StatusReportBuildTest, TheTextIsTheWritersForEveryRegisterValue) {
    std::string text;
    OrvoFreshAir_Data_t record{};
    // The counter is wider than the register: a 16-bit one would wrap from 65535 to 0 and the loop
    // would never end.
    for (unsigned value = 0; value < 0x10000; ++value) {
        const auto word = static_cast<std::uint16_t>(value);
        // Every scaled number gets the same word, placed by the member table's offset. A scaled
        // member added to that table is covered without a change here.
        for (const ReportMember& member : kReportMembers)
            if (member.shown == Shown::Tenths || member.shown == Shown::Hundredths)
                std::memcpy(reinterpret_cast<unsigned char*>(&record) + member.offset, &word, sizeof word);
        // The remainders run just past the valid values: states 4 and 5 and output 2 have no text
        // of their own, and the stamp reaches month 0, day 0 and second 60. Adding i makes
        // neighbouring outputs differ, so swapped ones are noticed.
        record.unit_state = static_cast<std::uint16_t>(value % 6);
        for (std::size_t i = 0; i < sizeof record.outputs; ++i) record.outputs[i] = static_cast<std::uint8_t>((value + i) % 3);
        record.phase_alarm = static_cast<std::uint8_t>(value & 0xFF);
        record.leak_alarm = static_cast<std::uint8_t>(value % 2);
        record.stamp = {static_cast<std::uint16_t>(value), static_cast<std::uint8_t>(value % 13),
                        static_cast<std::uint8_t>(value % 32), static_cast<std::uint8_t>(value % 24),
                        static_cast<std::uint8_t>(value % 60), static_cast<std::uint8_t>(value % 61)};
        // The same string is passed in every time, so the writer has to replace its contents;
        // appended text would fail on the second value.
        WriteStatusReportText(record, text);
        // Stops at the first difference instead of reporting up to 65536 of them.
        ASSERT_EQ(text, WritersText(record)) << "register value " << value;
    }
}

TEST_F(StatusReportTest, TextCapacity) {
    CompleteRound(ExampleRecord());
    const int n = static_cast<int>(ReportText().size());
    // Eight spare bytes and a known filler make any write outside the allowed room visible.
    std::vector<char> out(n + 8, '#');

    // One byte short is refused as a whole: ret_len gives the size needed and the buffer keeps its
    // filler, so a caller can learn n from the failed call and try again.
    EXPECT_EQ(Control(801, nullptr, 0, out.data(), n - 1), -1);
    EXPECT_EQ(ret_len, n);
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(n + 8, '#'));

    EXPECT_EQ(Control(801, nullptr, 0, out.data(), -5), -1);
    EXPECT_EQ(ret_len, n);
    EXPECT_EQ(Control(801, nullptr, 0, nullptr, 1 << 20), -1) << "null out is no room";
    EXPECT_EQ(ret_len, n);

    // Exactly n bytes are enough, because no room is needed for a terminator.
    EXPECT_EQ(Control(801, nullptr, 0, out.data(), n), 0);
    EXPECT_EQ(ret_len, n);
    EXPECT_EQ(out[n], '#') << "no terminating zero";
    OrvoFreshAir_Data_t shown = ExampleRecord();
    shown.stamp = device.record.stamp;
    EXPECT_EQ(std::string(out.data(), n), WritersText(shown));
}

// Capacity offered to 803, and its result. The answer is one object
// address, as wide as the target's pointers (4 bytes on the gateway).
struct AddressCase {
    // Written for 4-byte pointers and shifted by the test to the real width. Negative rooms are
    // used unchanged.
    int room;
    int result;
};

class ReportAddressTest : public StatusReportTest,
                          public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ReportAddressTest, Capacity) {
    constexpr int kWidth = static_cast<int>(sizeof(void*));
    std::uint8_t out[16];
    std::memset(out, 0xCC, sizeof out);
    // With 8-byte pointers 3, 4 and 8 become 7, 8 and 12: one byte short, an exact fit and room to
    // spare. With 4-byte pointers nothing changes.
    const int room = GetParam().room < 0 ? GetParam().room : GetParam().room + kWidth - 4;
    EXPECT_EQ(Control(803, nullptr, 0, out, room), GetParam().result) << room;
    // The needed width is reported on failure too, as 801 does with its text size.
    EXPECT_EQ(ret_len, kWidth);
    if (GetParam().result == 0) {
        const Json::Value* address;
        // Copied out bytewise because the byte buffer need not be aligned for a pointer.
        std::memcpy(&address, out, sizeof address);
        EXPECT_EQ(address, &device.report);
        // The byte behind the address keeps its filler even when more room was offered.
        EXPECT_EQ(out[kWidth], 0xCC);
    } else {
        EXPECT_EQ(out[0], 0xCC);
    }
}

INSTANTIATE_TEST_SUITE_P(Rooms, ReportAddressTest,
                         ::testing::Values(AddressCase{-1, -1}, AddressCase{3, -1},
                                           AddressCase{4, 0}, AddressCase{8, 0}));

TEST_F(StatusReportTest, OneBuildPerRound) {
    CompleteRound(ExampleRecord());
    const std::string first = ReportText();
    const auto built_from = device.report_time;
    EXPECT_EQ(built_from, device.last_update);
    // Change the record behind the report's back: a current report is not
    // rebuilt, so the change does not show until a round completes.
    device.record.indoor_temp = 999;
    // The edited record does not show because report_time still equals last_update. 803 goes
    // through the same check and also keeps the old value.
    EXPECT_EQ(ReportText(), first);
    const Json::Value* address = nullptr;
    Control(803, nullptr, 0, &address, sizeof address);
    EXPECT_EQ((*address)["室内温度"].asDouble(), 23.100000381469727);
}

// Two rounds in one second: the report follows the record published and
// saved last, even though the round time did not move.
TEST_F(StatusReportTest, ARoundInTheSameSecondRebuilds) {
    CompleteRound(ExampleRecord());
    ReportText();
    const auto first_round = device.last_update;
    OrvoFreshAir_Data_t changed = ExampleRecord();
    changed.indoor_temp = 100;
    CompleteRound(changed);
    // Makes report_time and last_update equal again. A comparison of times alone would call the
    // old report current and show 23.1, so the completed round has to be noticed in some other
    // way.
    device.last_update = first_round;  // as if the clock had not ticked
    EXPECT_EQ(Parse(ReportText())["室内温度"].asDouble(), 10.0);
    EXPECT_EQ(device.report_time, first_round);
    EXPECT_EQ(Parse(ReportText())["室内温度"].asDouble(), 10.0) << "still current";
}

TEST_F(StatusReportTest, ALaterRoundRebuildsInPlace) {
    CompleteRound(ExampleRecord());
    const Json::Value* before = nullptr;
    Control(803, nullptr, 0, &before, sizeof before);
    ReportText();
    OrvoFreshAir_Data_t changed = ExampleRecord();
    changed.indoor_temp = 100;
    CompleteRound(changed);
    device.last_update += boost::posix_time::seconds(1);  // the next second's round
    EXPECT_EQ(Parse(ReportText())["室内温度"].asDouble(), 10.0);
    const Json::Value* after = nullptr;
    Control(803, nullptr, 0, &after, sizeof after);
    // The address must survive a rebuild, because callers may hold on to it between rounds. The 27
    // members show that the old contents were replaced and not added to.
    EXPECT_EQ(before, after);
    EXPECT_EQ(device.report.size(), 27u);
}

TEST_F(StatusReportTest, ShowsTheCompletedRoundNotOneBeingPolled) {
    CompleteRound(ExampleRecord());
    device.RefreshStatus();
    AnswerRegister(999);  // the next round has started
    // Moves the time on to force a rebuild in the middle of a round. The rebuilt report must still
    // use the last completed record and not the 999 just answered.
    device.last_update += boost::posix_time::seconds(1);
    EXPECT_EQ(Parse(ReportText())["室内温度"].asDouble(), 23.100000381469727);
}

TEST_F(StatusReportTest, RequestsLeaveTheCommandStateAlone) {
    // The length is given because the data ends in a zero byte, where a plain literal would be
    // cut.
    const std::string write = std::string("\x2C\x01\x05\x00", 4);
    ControlText(206, write);
    // Echoes the expected 5, so there is a finished command with outcome 1 for the report requests
    // to disturb.
    AnswerRegister(5);
    host.Clear();
    const int step = device.poll_step;
    CompleteRound(ExampleRecord());
    // Drops whatever loading the record logged, so the empty log checked at the end speaks for the
    // 801 and 803 requests alone.
    host.Clear();
    ReportText();
    const Json::Value* address = nullptr;
    Control(803, nullptr, 0, &address, sizeof address);
    EXPECT_EQ(device.poll_step, step);
    EXPECT_EQ(device.cmd_result, 1);
    EXPECT_EQ(device.cmd_expect, 5);
    EXPECT_EQ(Outcome(), 1);
    EXPECT_TRUE(host.log.empty()) << "no request, no port";
}

}  // namespace
