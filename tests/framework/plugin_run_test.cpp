// The plug-in loaded as a gateway loads it, and driven through a whole
// round, every write command, the report and a cache reload with raw
// answers. The rows and their results are the same whichever framework the
// plug-in was built against and runs on, so the driver needs nothing the
// device interface does not name, and assumes no layout of its own.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "gateway_words.h"
#include "plugin_run.h"
#include "provider.h"

namespace {

using ::testing::ElementsAreArray;
using Pdu = std::vector<std::uint8_t>;
using Providers = std::vector<std::shared_ptr<Provider>>;

// The plug-in stays loaded for the whole run, as in a gateway.
TavoSPDevice* CreateDevice() {
    // A local static, so the library is opened on the first call and the same handle serves every
    // later device. There is no dlclose: the code and virtual tables of a device live in the
    // library, and unloading it under a living device would leave dangling calls. RTLD_NOW makes
    // an unresolved symbol fail here instead of in the middle of a round.
    static void* const plugin = dlopen(ORVO_RUN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) return nullptr;
    // dlsym finds the name as it is spelled, so the plug-in has to export it unmangled. Nothing
    // checks the signature in the cast; it must agree with the exported function, standard library
    // types included.
    auto* get_providers = reinterpret_cast<Providers (*)()>(dlsym(plugin, "get_providers"));
    if (get_providers == nullptr) return nullptr;
    // Keeps the providers alive until create has returned, since the pointer taken from the first
    // one owns nothing. An empty list makes at(0) throw std::out_of_range.
    const Providers providers = get_providers();
    const auto* provider = dynamic_cast<const TavoSPDeviceProvider*>(providers.at(0).get());
    return provider == nullptr ? nullptr : provider->create();
}

// The example round's answers: registers 235, 556, 120, 180, 4321, 260,
// 500 and 1, the outputs 1 0 1 0 0 0 1 1 0 0 0 0, the alarms 0 0 0 1 0.
const std::vector<Pdu> kRoundAnswers = {
    {0x03, 0x02, 0x00, 0xEB}, {0x03, 0x02, 0x02, 0x2C}, {0x03, 0x02, 0x00, 0x78},
    {0x03, 0x02, 0x00, 0xB4}, {0x03, 0x02, 0x10, 0xE1}, {0x03, 0x02, 0x01, 0x04},
    {0x03, 0x02, 0x01, 0xF4}, {0x03, 0x02, 0x00, 0x01}, {0x01, 0x02, 0xC5, 0x00},
    {0x01, 0x01, 0x00},       {0x01, 0x01, 0x00},       {0x01, 0x01, 0x00},
    {0x01, 0x01, 0x01},       {0x01, 0x01, 0x00},
};
// What process returns for each of the 14 answers: 1 while another read follows, 0 for the one
// that completes the round.
const std::vector<int> kRoundResults = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
// The 14 reads stand in the order of kRoundAnswers, so the two lists must change together. The
// read of register 80 gets 00 EB, which is 235 and is reported as 23.5; the read of 12 bits gets
// the two bytes C5 00. The last four calls follow the last answer.
const std::vector<std::string> kRoundCalls = {
    "refresh",
    "read_registers 80 1",    "read_registers 66 1",   "read_registers 140 1",
    "read_registers 142 1",   "read_registers 144 1",  "read_registers 50393 1",
    "read_registers 50418 1", "read_registers 3002 1", "read_bits 24576 12",
    "read_bits 22 1",         "read_bits 25 1",        "read_bits 26 1",
    "read_bits 28 1",         "read_bits 30 1",
    "publish 5156 44 false",  "reset",                 "batch 0",
    "save 44",
};
// The record of that round for dev id 7, up to its stamp.
const Pdu kRoundRecord = {
    0x07, 0x00, 0x00, 0x00, 0xEB, 0x00, 0x2C, 0x02, 0x78, 0x00, 0xB4, 0x00, 0xE1,
    0x10, 0x04, 0x01, 0xF4, 0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
};
// Its report, but the time of the round.
const char* const kRoundReport = R"({
    "室内温度": 23.5, "室内湿度": 55.599998474121094, "新风温度": 12.0, "混风温度": 18.0,
    "总耗电能": 43.209999084472656, "温度设定": 26.0, "湿度设定": 50.0, "机组状态": "开机",
    "送风机": "启动", "排风机": "停止", "进水阀": "启动", "排水阀": "停止", "空调输出": "停止",
    "加湿水泵": "停止", "新风阀1": "启动", "新风阀2": "启动", "回风阀1": "停止", "回风阀2": "停止",
    "混风阀1": "停止", "混风阀2": "停止", "相序保护": "正常", "高水位保护": "正常",
    "低水位保护": "正常", "漏水保护": "告警", "超高水位保护": "正常",
    "AlertArray": {"相序保护": false, "高水位保护": false, "低水位保护": false,
                   "漏水保护": true, "超高水位保护": false}})";

// The local time as the 7 stamp bytes, taken from the C library, not from
// anything the framework or the plug-in computes.
Pdu LocalStamp(std::time_t when) {
    // localtime_r fills the caller's own struct, not the static one that localtime shares.
    std::tm local{};
    localtime_r(&when, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections. The year goes low
    // byte first: 2025 is 0x07E9 and gives E9 07.
    const int year = local.tm_year + 1900;
    return {static_cast<std::uint8_t>(year & 0xFF), static_cast<std::uint8_t>(year >> 8),
            static_cast<std::uint8_t>(local.tm_mon + 1), static_cast<std::uint8_t>(local.tm_mday),
            static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
            static_cast<std::uint8_t>(local.tm_sec)};
}

// Gives each test a new device from the loaded plug-in and drives it through the interface's own
// calls, with the host's side read back through TakeHostSeen.
class PluginRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        device.reset(CreateDevice());
        ASSERT_NE(device, nullptr) << dlerror();
        AttachHost(*device);
        SetRunMode(1);
        TakeHostSeen();
    }

    // The mode travels as text under appSetting. The id is set before InitSetting because that
    // call copies it into the record, where it becomes the leading 07 00 00 00 of kRoundRecord.
    void SetRunMode(int mode) {
        Json::Value settings;
        settings["appSetting"]["b_mode"] = std::to_string(mode);
        device->dev_id = 7;
        EXPECT_EQ(device->InitSetting(settings), BaseInitSettingAnswer()) << "the base's answer, passed on";
    }

    // Hands process a private copy, so the shared answer lists stay as they are whatever is done
    // with the buffer.
    int Feed(const Pdu& answer) {
        Pdu copy = answer;
        return device->process(copy.data(), static_cast<unsigned int>(copy.size()));
    }
    // Sends a command without an output buffer. The size is passed along because the words from
    // GatewayWords are binary and may hold zero bytes.
    int Control(int code, const std::string& in) {
        int ret_len = 0;
        return device->DeviceIoControl(code, in.data(), static_cast<int>(in.size()), nullptr, 0, ret_len);
    }
    // Asks for the last command's outcome with request 0. A returned length other than 4 gives
    // -99, a value no case expects, so a wrong length fails the comparison instead of passing as
    // an outcome.
    int Outcome() {
        int outcome = 0, ret_len = 0;
        device->DeviceIoControl(0, nullptr, 0, &outcome, sizeof outcome, ret_len);
        return ret_len == 4 ? outcome : -99;
    }
    // A whole round; the record it published, and its stamp within the round.
    Pdu Round() {
        // Capture starts before the refresh and ends after the last answer, so the check below
        // covers all that the round prints: exactly one line.
        testing::internal::CaptureStdout();
        // The clock is read on both sides of the round because the stamp has whole seconds. A
        // round begun at 12:00:00 and finished at 12:00:01 may carry either time.
        const std::time_t before = std::time(nullptr);
        EXPECT_EQ(device->RefreshStatus(), 1);
        std::vector<int> results;
        // The results are collected and compared as a list, so a round that goes wrong shows where
        // it left the expected sequence.
        for (const Pdu& answer : kRoundAnswers) results.push_back(Feed(answer));
        const std::time_t after = std::time(nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "rvSize is 0\n");
        EXPECT_EQ(results, kRoundResults);
        const HostSeen seen = TakeHostSeen();
        EXPECT_THAT(seen.calls, ElementsAreArray(kRoundCalls));
        // EXPECT would carry on and index a missing or short record, and ASSERT cannot be used in
        // a function that returns a value. The empty record returned here fails the callers' size
        // checks.
        if (seen.published.size() != 1 || seen.published[0].size() != 44) {
            ADD_FAILURE() << "one record of 44 bytes";
            return {};
        }
        const Pdu& record = seen.published[0];
        // The stamp fills bytes 37 to 43, the 7 that complete the 44.
        const Pdu stamp(record.begin() + 37, record.end());
        EXPECT_TRUE(stamp == LocalStamp(before) || stamp == LocalStamp(after)) << "the round's local time";
        return record;
    }
    // Fetches the report both ways, as text with 801 and as an object with 803, and requires the
    // two to agree before it returns the parsed text.
    Json::Value Report() {
        std::string text(4096, '\0');
        int ret_len = 0;
        EXPECT_EQ(device->DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()), ret_len), 0);
        // Cut to the reported length, so the comparison with the writer's text also checks that
        // length.
        text.resize(static_cast<std::size_t>(ret_len));
        const Json::Value* object = nullptr;
        // 803 writes an address into the caller's pointer, not a copy of the report. That is why
        // the buffer is as large as a pointer and nothing is deleted here.
        EXPECT_EQ(device->DeviceIoControl(803, nullptr, 0, &object, sizeof object, ret_len), 0);
        EXPECT_EQ(ret_len, static_cast<int>(sizeof object));
        EXPECT_NE(object, nullptr);
        // EXPECT_NE does not stop the function, so the pointer is tested again before it is
        // followed.
        if (object != nullptr) {
            EXPECT_EQ(Json::FastWriter().write(*object), text) << "803 is the object 801 writes";
        }
        Json::Value report;
        EXPECT_TRUE(Json::Reader().parse(text, report)) << text;
        return report;
    }

    std::unique_ptr<TavoSPDevice> device;
};

TEST_F(PluginRunTest, ARoundPublishesTheRecordAndReportsIt) {
    const Pdu record = Round();
    ASSERT_EQ(record.size(), 44u);
    // The fields are low byte first: 235 arrives from the unit as 00 EB and is stored as EB 00.
    // The stamp is left out here, as Round has already checked it.
    EXPECT_EQ(Pdu(record.begin(), record.begin() + 37), kRoundRecord);
    Json::Value report = Report();
    // The time is compared with text built from the record's own stamp, so the test cannot fail
    // because the clock moved on. Its parts have no leading zeros: March 7 at 9:05:02 reads 3-7
    // 9:5:2.
    const std::string time = report["更新时间"].asString();
    // The shift binds tighter than the or, so E9 07 becomes 0xE9 | 0x0700, which is 2025.
    const int year = record[37] | record[38] << 8;
    EXPECT_EQ(time, std::to_string(year) + "-" + std::to_string(record[39]) + "-" + std::to_string(record[40]) +
                        " " + std::to_string(record[41]) + ":" + std::to_string(record[42]) + ":" +
                        std::to_string(record[43]));
    // Removed because kRoundReport is fixed text and cannot hold the time of this run.
    report.removeMember("更新时间");
    Json::Value expected;
    ASSERT_TRUE(Json::Reader().parse(kRoundReport, expected));
    EXPECT_EQ(report, expected) << report.toStyledString();
    EXPECT_EQ(Outcome(), -1) << "a round and a report leave the outcome alone";
}

// A write command, its unit's answers, what each answer returned, and the
// outcome; everything the host saw, in order.
struct CommandCase {
    // Names the case for the reader of the table; the generated test names use the index alone.
    const char* what;
    int run_mode;
    int code;
    std::string input;
    int result;  // DeviceIoControl's
    std::vector<Pdu> answers;
    std::vector<int> results;  // process's, for each answer
    // In these cases 1 is an acknowledged write, 3 a 206 or 210 echoed with other contents, -2 the
    // same for a 310 set point, and -1 no outcome.
    int outcome;
    std::vector<std::string> calls;
};

class PluginCommandTest : public PluginRunTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PluginCommandTest, EndsInTheUnitsOutcome) {
    const CommandCase& c = GetParam();
    // SetUp has left the device in mode 1, so the case's mode is set over it and the log is
    // emptied again before the command.
    SetRunMode(c.run_mode);
    TakeHostSeen();
    EXPECT_EQ(Control(c.code, c.input), c.result);
    std::vector<int> results;
    for (const Pdu& answer : c.answers) results.push_back(Feed(answer));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(Outcome(), c.outcome);
    EXPECT_THAT(TakeHostSeen().calls, ElementsAreArray(c.calls));
}

// A set point is sent in tenths: "26" is written as 260, which is 0x0104, and the echo 01 04 ends
// in 1. 55 is written as 550, or 0x0226, so the echo 02 25 ends in -2. For a coil, process returns
// 1 on the press echo, because the release is still to be answered, and 0 on the release echo.
INSTANTIATE_TEST_SUITE_P(
    Commands, PluginCommandTest,
    ::testing::Values(
        CommandCase{"206 acknowledged", 1, 206, GatewayWords({300, 1234}), 0, {{0x06, 0x01, 0x2C, 0x04, 0xD2}}, {0}, 1,
                    {"open_port", "write_register 300 1234", "reset"}},
        CommandCase{"206 echoed with another value", 1, 206, GatewayWords({300, 1234}), 0,
                    {{0x06, 0x01, 0x2C, 0x04, 0xD1}}, {0}, 3, {"open_port", "write_register 300 1234", "reset"}},
        CommandCase{"210 acknowledged", 1, 210, GatewayWords({500, 1, 2, 3, 4}), 0, {{0x10, 0x01, 0xF4, 0x00, 0x04}},
                    {0}, 1, {"open_port", "write_registers 500 4 [1 2 3 4]", "reset"}},
        CommandCase{"210 with another count", 1, 210, GatewayWords({500, 1, 2, 3, 4}), 0,
                    {{0x10, 0x01, 0xF4, 0x00, 0x03}}, {0}, 3,
                    {"open_port", "write_registers 500 4 [1 2 3 4]", "reset"}},
        CommandCase{"310 temperature set point", 1, 310, R"({"signal_id":"6016A2101001","SetValue":"26"})", 0,
                    {{0x06, 0xC4, 0xD9, 0x01, 0x04}}, {0}, 1,
                    {"open_port", "write_register 50393 260", "reset"}},
        CommandCase{"310 set point echoed with another value", 2, 310,
                    R"({"signal_id":"150800340010","SetValue":55})", 0, {{0x06, 0xC4, 0xF2, 0x02, 0x25}}, {0}, -2,
                    {"open_port", "write_register 50418 550", "reset"}},
        CommandCase{"310 not JSON", 1, 310, "not json", -1, {}, {}, -1, {"open_port"}},
        CommandCase{"320 coil 1 in run mode 1, ended without a reset", 1, 320, "601500201001", 0,
                    {{0x05, 0x00, 0x01, 0xFF, 0x00}, {0x05, 0x00, 0x01, 0x00, 0x00}}, {1, 0}, 1,
                    {"open_port", "write_bit 1 1", "write_bit 1 0"}},
        CommandCase{"320 coil 2 in run mode 2", 2, 320, R"({"signal_id":"140800300010"})", 0,
                    {{0x05, 0x00, 0x02, 0xFF, 0x00}, {0x05, 0x00, 0x02, 0x00, 0x00}}, {1, 0}, 1,
                    {"open_port", "write_bit 2 1", "write_bit 2 0", "reset"}},
        CommandCase{"320 a run-mode-1 id in run mode 2", 2, 320, R"({"signal_id":"601500200001"})", 0, {}, {}, -1,
                    {"open_port"}},
        CommandCase{"320 in run mode 3", 3, 320, "601500201001", 0, {}, {}, -1, {"open_port"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Coil 1's pulse ends without a reset; the round after it runs whole.
TEST_F(PluginRunTest, TheRoundAfterACoilOnePulseRunsWhole) {
    // The first echo makes the device send the release and the second ends the command. The log is
    // then dropped so that Round compares its own calls only.
    Control(320, "601500201001");
    Feed({0x05, 0x00, 0x01, 0xFF, 0x00});
    Feed({0x05, 0x00, 0x01, 0x00, 0x00});
    TakeHostSeen();
    EXPECT_EQ(Round().size(), 44u);
    // The pulse's outcome outlives the round; a poll does not set it back to -1.
    EXPECT_EQ(Outcome(), 1);
}

TEST_F(PluginRunTest, ACachedRecordEndsARoundOfItsOwn) {
    Pdu cached = kRoundRecord;
    // The tail is filled with AA, which as a year would be 0xAAAA, so the stamp check below passes
    // only if the load has written a new time.
    cached.resize(44, 0xAA);
    testing::internal::CaptureStdout();
    // One byte short, so it is refused with 0. It also leaves no trace in the host's log, as the
    // list of calls below has room for one load only.
    EXPECT_EQ(device->LoadFromCache(cached.data(), 43), 0);
    const std::time_t before = std::time(nullptr);
    // Built from iterators because the record holds zero bytes, at which a C string would end.
    EXPECT_EQ(device->LoadFromCache(std::string(cached.begin(), cached.end())), 1);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rvSize is 0\n");
    const HostSeen seen = TakeHostSeen();
    // The same four calls that end a polled round, with no refresh and no reads before them.
    EXPECT_THAT(seen.calls, ElementsAreArray({"publish 5156 44 false", "reset", "batch 0", "save 44"}));
    ASSERT_EQ(seen.published.size(), 1u);
    EXPECT_EQ(Pdu(seen.published[0].begin(), seen.published[0].begin() + 37), kRoundRecord);
    const Pdu stamp(seen.published[0].begin() + 37, seen.published[0].end());
    EXPECT_TRUE(stamp == LocalStamp(before) || stamp == LocalStamp(after)) << "stamped again";
    Json::Value report = Report();
    report.removeMember("更新时间");
    Json::Value expected;
    ASSERT_TRUE(Json::Reader().parse(kRoundReport, expected));
    EXPECT_EQ(report, expected);
}

}  // namespace
