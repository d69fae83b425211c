/*
 * Checks how a fresh-air device comes into being and what it holds before any traffic: the
 * provider that creates it, the zeroed record, the settings it reads and the defaults it inherits.
 * InitSetting is the centre: it copies dev_id into the record, takes the run mode from
 * appSetting.b_mode and then returns the answer of the protocol base. Small classes built on the
 * same UniDataDevice template, one of them over a base that refuses its settings, show which
 * behaviour comes from the template and not from OrvoFreshAir. Calls that print run between a
 * stdout capture and its release, which have to stay paired.
 */
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include "device_fixture.h"
#include "get_providers.h"
#include "orvo_freshair_provider.h"
#include "row_name.h"

namespace {

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    // EXPECT and not ASSERT, because the fatal macros return without a value and so compile only
    // in void functions.
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

TEST(ProviderTest, GetProvidersGivesOneFreshAirProvider) {
    auto providers = get_providers();
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_NE(dynamic_cast<OrvoFreshAirProvider*>(providers[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<TavoSPDeviceProvider*>(providers[0].get()), nullptr);
    // A count of one means that get_providers kept no share of its own: the provider goes when the
    // caller's vector does.
    EXPECT_EQ(providers[0].use_count(), 1);
}

TEST(ProviderTest, CreateMakesAFreshAirDevice) {
    OrvoFreshAirProvider provider;
    // create returns a bare pointer that the caller has to delete, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<TavoSPDevice> device(provider.create());
    EXPECT_NE(dynamic_cast<OrvoFreshAir*>(device.get()), nullptr);
}

using NewDeviceTest = DeviceTest;

TEST_F(NewDeviceTest, StartsZeroedInModeOneWithNoOutcome) {
    EXPECT_EQ(device.DeviceType(), "orvofreshair");
    EXPECT_EQ(device.baud_rate, 9600);
    EXPECT_EQ(device.sp_flag, 1);
    EXPECT_EQ(device.cmd_result, -1);
    EXPECT_EQ(device.cmd_expect, -1);
    EXPECT_EQ(device.run_mode, 1);
    EXPECT_TRUE(device.report.isNull());
    EXPECT_TRUE(device.report_time.is_not_a_date_time());
    EXPECT_TRUE(device.last_update.is_not_a_date_time());
    EXPECT_FALSE(device.data_ready);
    // The record is 44 bytes, the same size LoadFromCache asks for below.
    EXPECT_EQ(RecordBytes(), std::vector<std::uint8_t>(44, 0));
    EXPECT_TRUE(host.log.empty()) << "a new device sends nothing and opens no port";
}

TEST_F(NewDeviceTest, InheritedDefaults) {
    device.dev_id = 42;
    device.use_ctrl_db = true;
    EXPECT_EQ(device.DataId(), 42u);
    EXPECT_TRUE(device.UseControllerDb());
    EXPECT_EQ(device.GetChildVDevice(0), nullptr);
    EXPECT_EQ(device.GetChildVDevice(7), nullptr);
    EXPECT_TRUE(device.GetAllChildVDevices().empty());
}

// The id sits in the first four bytes of the record, low byte first. The second call, with another
// id, shows that it is copied on each InitSetting and not just on the first.
TEST_F(NewDeviceTest, InitSettingCopiesDeviceIdEveryTime) {
    device.dev_id = 7;
    EXPECT_TRUE(device.InitSetting(Json::Value(Json::objectValue)));
    const auto bytes = RecordBytes();
    EXPECT_THAT(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
                ::testing::ElementsAre(7, 0, 0, 0));
    device.dev_id = 0x01020304;
    device.InitSetting(Json::Value(Json::objectValue));
    EXPECT_EQ(device.record.dev_id, 0x01020304u);
}

// "b_mode" as the settings give it, and the run mode that results from a
// device that was in mode 5 before.
struct RunModeCase {
    const char* settings;
    int expected;
};

class RunModeTest : public DeviceTest, public ::testing::WithParamInterface<RunModeCase> {};

TEST_P(RunModeTest, ReadFromAppSetting) {
    // Mode 5 is a mark: a case that expects 5 says the settings left the mode alone, which sets it
    // apart from "abc", where the mode is changed to 0.
    device.run_mode = 5;
    device.dev_id = 3;
    EXPECT_TRUE(device.InitSetting(ParseJson(GetParam().settings)));
    EXPECT_EQ(device.run_mode, GetParam().expected) << GetParam().settings;
    // The id is copied whatever the settings look like, even when they are an array or plain text.
    EXPECT_EQ(device.record.dev_id, 3u);
}

// Text is read as a number from its start and cut towards zero: "2.9" gives 2, "-1.5" gives -1, "
// 7x" gives 7, and text without a number gives 0. The range is judged after the cut, so
// "2147483647.5" still fits while "2147483648" leaves 5. The lowest int is written as a
// subtraction because 2147483648 is itself no int literal.
INSTANTIATE_TEST_SUITE_P(
    Settings, RunModeTest,
    ::testing::Values(
        RunModeCase{R"({"appSetting":{"b_mode":"2"}})", 2},
        RunModeCase{R"({"appSetting":{"b_mode":3}})", 3},
        RunModeCase{R"({"appSetting":{"b_mode":"2.9"}})", 2},
        RunModeCase{R"({"appSetting":{"b_mode":"-1.5"}})", -1},
        RunModeCase{R"({"appSetting":{"b_mode":"abc"}})", 0},
        RunModeCase{R"({"appSetting":{"b_mode":true}})", 0},
        RunModeCase{R"({"appSetting":{"b_mode":" 7x"}})", 7},
        RunModeCase{R"({"appSetting":{"b_mode":null}})", 5},
        RunModeCase{R"({"appSetting":{}})", 5},
        RunModeCase{R"({"appSetting":"b_mode"})", 5},
        RunModeCase{R"({"appSetting":4})", 5},
        RunModeCase{R"({"appSetting":[{"b_mode":2}]})", 5},
        RunModeCase{R"({"other":{"b_mode":2}})", 5},
        RunModeCase{R"([1,2])", 5},
        RunModeCase{R"("text")", 5},
        // Numbers an int cannot hold name no mode.
        RunModeCase{R"({"appSetting":{"b_mode":"1e300"}})", 5},
        RunModeCase{R"({"appSetting":{"b_mode":"nan"}})", 5},
        RunModeCase{R"({"appSetting":{"b_mode":"inf"}})", 5},
        RunModeCase{R"({"appSetting":{"b_mode":"2147483648"}})", 5},
        RunModeCase{R"({"appSetting":{"b_mode":"2147483647.5"}})", 2147483647},
        RunModeCase{R"({"appSetting":{"b_mode":"-2147483648.9"}})", -2147483647 - 1}),
    NamedBy(&RunModeCase::settings));

TEST_F(NewDeviceTest, BModeArrayOrObjectReachesTheCaller) {
    device.dev_id = 9;
    EXPECT_THROW(device.InitSetting(ParseJson(R"({"appSetting":{"b_mode":[1]}})")),
                 std::exception);
    // The id was stored before b_mode was read, so it stays although the call threw; the run mode
    // keeps its old value.
    EXPECT_EQ(device.record.dev_id, 9u);
    EXPECT_THROW(device.InitSetting(ParseJson(R"({"appSetting":{"b_mode":{"a":1}}})")),
                 std::exception);
    EXPECT_EQ(device.run_mode, 1);
}

// A device built on the template that keeps every inherited default.
class PlainDevice : public UniDataDevice<OrvoFreshAir_Data_t, SPModbus, 5156> {
public:
    int process_payload(tab_type, unsigned int) override { return 1; }
};

// A protocol base that refuses its settings and keeps what it was given.
class RefusingBase : public SPModbus {
public:
    bool InitSetting(const Json::Value& settings) override {
        // Stored as a copy, so the test can compare it after the call has returned.
        given.push_back(settings);
        return false;
    }
    std::vector<Json::Value> given;
};

class DeviceOnARefusingBase : public UniDataDevice<OrvoFreshAir_Data_t, RefusingBase, 5156> {
public:
    int process_payload(tab_type, unsigned int) override { return 1; }
};

TEST(TemplateDefaultsTest, InitSettingReadsItsOwnThenPassesOnTheBasesAnswer) {
    DeviceOnARefusingBase device;
    device.dev_id = 9;
    // "port" means nothing to the run mode; it is there to show that the base receives the whole
    // object and not just appSetting.
    const Json::Value settings = ParseJson(R"({"appSetting":{"b_mode":"2"},"port":"ttyS1"})");
    EXPECT_FALSE(device.InitSetting(settings));
    ASSERT_EQ(device.given.size(), 1u) << "the base is asked once";
    EXPECT_EQ(device.given[0], settings) << "with the same settings";
    // The base's refusal undoes nothing: the mode and the id are already taken over when the base
    // is asked.
    EXPECT_EQ(device.run_mode, 2);
    EXPECT_EQ(device.record.dev_id, 9u);
}

TEST(TemplateDefaultsTest, GetValueIsNeverReadyEvenAfterARound) {
    PlainDevice device;
    // The first pass asks before any round is done, the second after one.
    for (int round = 0; round < 2; ++round) {
        try {
            device.Get_Value(0, "");
            // FAIL returns from the test and does not throw, so the handler below cannot swallow
            // it. An exception of another type is not caught here and fails the test as well.
            FAIL() << "Get_Value returned";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "数据未就绪");
        }
        testing::internal::CaptureStdout();
        device.RoundDone();
        testing::internal::GetCapturedStdout();
    }
}

TEST(TemplateDefaultsTest, CacheStringFormForwardsBytesAndSize) {
    PlainDevice device;
    // One byte short of the record: refused with 0, and the data is not marked ready.
    EXPECT_EQ(device.LoadFromCache(std::string(43, '\1')), 0);
    EXPECT_FALSE(device.data_ready);
    // All 44 bytes have to arrive by size: from byte 1 on they are zero, so a length taken as for
    // a C string would be 1.
    std::string bytes(44, '\0');
    bytes[0] = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(device.LoadFromCache(bytes), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(device.record.dev_id, 7u);
}

}  // namespace
