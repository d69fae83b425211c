// The command service's judgement, in the process: the unit a request is
// for, its form, and the bounds of the set point registers it would write,
// whichever command carries the value.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/value.h>

#include "commands/command_service.h"

namespace {

using ::testing::HasSubstr;
using Status = CommandResult::Status;

struct Row {
    const char* what;
    // The request names its unit by station, by dev id, by both or by neither; an empty optional
    // means that it was not given.
    CommandRequest request;
    Status status;
    const char* reason;  // a part of it; empty when it may run
    int code;            // when it may run
};

class CommandServiceTest : public ::testing::TestWithParam<Row> {};

CommandRequest Asked(std::optional<int> station, std::optional<unsigned> dev_id, std::string name,
                     std::vector<std::string> args) {
    CommandRequest request;
    request.station = station;
    request.dev_id = dev_id;
    request.name = std::move(name);
    request.args = std::move(args);
    return request;
}

TEST_P(CommandServiceTest, JudgesTheRequest) {
    const Row& row = GetParam();
    HostOptions options;
    UnitSettings second;
    // Only unit 2 is narrowed, to 5 to 28, so the same request for 30 can run on unit 1 and be
    // refused on unit 2.
    second.temperature = {5, 28};
    options.units = {UnitConfig{1, 7, "", UnitSettings{}}, UnitConfig{2, 8, "", second}};
    const Json::Value settings;  // run mode 1
    const CommandService service(options.units, settings);
    // The addresses repeat the stations and dev ids of options.units in the same order, so both
    // lists describe the same two units.
    const std::vector<CommandService::UnitAddress> units = {{1, 7}, {2, 8}};
    CommandInput input;
    std::size_t index = 99;
    const CommandResult result = service.Check(row.request, units, input, index);
    EXPECT_EQ(result.status, row.status) << result.reason;
    // An empty reason is part of every text, so for a row that may run this line checks nothing;
    // the status above does.
    EXPECT_THAT(result.reason, HasSubstr(row.reason));
    if (row.status == Status::Ran) {
        EXPECT_EQ(result.code, row.code);
    }
}

// The literal is split after the degree sign because C is a hexadecimal digit and would otherwise
// be read as part of the escape. The rows keep a pointer into this string, so it has to live as
// long as the tests do.
const std::string kSecondsBound = "set-temp takes 5 to 28 \xC2\xB0" "C on unit 2 (temperature-min, temperature-max)";

// The register holds tenths of a degree: 275 is 27.5 and passes unit 2's bound of 28, while 990 is
// 99.0 and is refused. A write that starts at 50392 with the values 0 and 990 puts the second one
// in 50393, so the bound must be looked for at each register written, not just the first. The raw
// text that is not JSON still counts as Ran, since judging it is left to the driver. The names
// have underscores because GoogleTest takes only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Requests, CommandServiceTest,
    ::testing::Values(
        Row{"by_station", Asked(2, std::nullopt, "set-temp", {"27"}), Status::Ran, "", 310},
        Row{"by_dev_id", Asked(std::nullopt, 8, "set-temp", {"27"}), Status::Ran, "", 310},
        Row{"by_both", Asked(1, 7, "set-humi", {"40"}), Status::Ran, "", 310},
        Row{"station_and_dev_id_of_two_units", Asked(1, 8, "set-temp", {"27"}), Status::Refused,
            "no unit at station 1 with dev id 8", 0},
        Row{"a_station_it_has_not", Asked(3, std::nullopt, "set-temp", {"27"}), Status::Refused,
            "this line has no unit at station 3; it has station 1 (dev id 7), station 2 (dev id 8)", 0},
        Row{"no_unit_named_of_two", Asked(std::nullopt, std::nullopt, "set-temp", {"27"}), Status::Refused,
            "name the unit", 0},
        Row{"set_temp_past_the_units_bound", Asked(2, std::nullopt, "set-temp", {"30"}), Status::Refused,
            kSecondsBound.c_str(), 0},
        Row{"the_same_within_the_other_units", Asked(1, std::nullopt, "set-temp", {"30"}), Status::Ran, "", 310},
        Row{"a_write_of_the_register", Asked(2, std::nullopt, "write", {"50393", "990"}), Status::Refused,
            kSecondsBound.c_str(), 0},
        Row{"a_write_across_it", Asked(2, std::nullopt, "write", {"50392", "0", "990"}), Status::Refused,
            kSecondsBound.c_str(), 0},
        Row{"a_write_within", Asked(2, std::nullopt, "write", {"50393", "275"}), Status::Ran, "", 206},
        Row{"a_write_of_another_register", Asked(2, std::nullopt, "write", {"100", "990"}), Status::Ran, "", 206},
        Row{"raw_310_past_the_bound",
            Asked(2, std::nullopt, "raw", {"310", R"({"signal_id":"6016A2101001","SetValue":"80"})"}),
            Status::Refused, kSecondsBound.c_str(), 0},
        Row{"raw_310_by_the_other_id",
            Asked(2, std::nullopt, "raw", {"310", R"({"signal_id":"150800310010","SetValue":80})"}), Status::Refused,
            kSecondsBound.c_str(), 0},
        Row{"raw_text_the_driver_refuses_itself", Asked(2, std::nullopt, "raw", {"310", "not json"}), Status::Ran,
            "", 310},
        Row{"the_wrong_number_of_arguments", Asked(2, std::nullopt, "set-temp", {}), Status::Refused,
            "wrong number of arguments for set-temp", 0},
        Row{"not_a_command", Asked(2, std::nullopt, "format-disk", {}), Status::Refused, "unknown command", 0},
        Row{"the_polling_itself", Asked(2, std::nullopt, "report", {}), Status::Refused,
            "not a command for a running service", 0}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.what); });

}  // namespace
