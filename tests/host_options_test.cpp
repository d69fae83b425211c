// orvo-host's command line is a contract scripts rely on.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_options.h"

namespace {

// Runs the parser on a command line built from args, with the program name put in front as
// argv[0]. Taking args by value gives the parser writable strings that live until it returns.
bool Parse(std::vector<std::string> args, HostOptions& options, std::string& error) {
    // This must come before the pointers are taken: inserting moves the strings, and a pointer
    // from data() taken earlier could be left dangling.
    args.insert(args.begin(), "orvo-host");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(HostOptionsTest, Defaults) {
    HostOptions o;
    std::string error;
    ASSERT_TRUE(Parse({}, o, error)) << error;
    EXPECT_EQ(o.connection, HostOptions::Connection::Simulate);
    EXPECT_EQ(o.unit, 1);
    EXPECT_EQ(o.baud, 9600);
    EXPECT_EQ(o.parity, 'N');
    EXPECT_EQ(o.data_bits, 8);
    EXPECT_EQ(o.stop_bits, 1);
    // Compared as text, not as parsed JSON, so even a changed space in the default fails here.
    EXPECT_EQ(o.settings, R"({"appSetting":{"b_mode":"1"}})");
    EXPECT_EQ(o.dev_id, 1u);
    EXPECT_EQ(o.rounds, 1);
    EXPECT_EQ(o.interval, 1.0);
    EXPECT_EQ(o.timeout_ms, 1000);
    EXPECT_EQ(o.format, HostOptions::Format::Auto);
    EXPECT_FALSE(o.verbose);
    EXPECT_EQ(o.command, "report");
}

TEST(HostOptionsTest, EverythingGiven) {
    HostOptions o;
    std::string error;
    // The values differ from the defaults checked above, so an option that was parsed but not
    // stored would show.
    ASSERT_TRUE(Parse({"--tcp", "gateway.local:1502", "--unit", "17", "--baud", "19200",
                       "--parity", "E", "--data-bits", "7", "--stop-bits", "2", "--dev-id",
                       "4294967295", "--rounds", "0", "--interval", "0.5", "--timeout", "250",
                       "--format", "table", "--verbose", "--plugin", "/opt/p.so", "write", "300",
                       "1", "2"},
                      o, error))
        << error;
    EXPECT_EQ(o.connection, HostOptions::Connection::Tcp);
    EXPECT_EQ(o.tcp_host, "gateway.local");
    EXPECT_EQ(o.tcp_port, 1502);
    EXPECT_EQ(o.unit, 17);
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.parity, 'E');
    EXPECT_EQ(o.data_bits, 7);
    EXPECT_EQ(o.stop_bits, 2);
    // This is 2^32 - 1, the largest value 32 unsigned bits hold; the usage cases below refuse
    // 4294967296, one more.
    EXPECT_EQ(o.dev_id, 4294967295u) << "a 32-bit device id, on a 32-bit gateway too";
    EXPECT_EQ(o.rounds, 0);
    EXPECT_EQ(o.interval, 0.5);
    EXPECT_EQ(o.timeout_ms, 250);
    EXPECT_EQ(o.format, HostOptions::Format::Table);
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.plugin, "/opt/p.so");
    EXPECT_EQ(o.command, "write");
    // The words after the command stay strings, in order, without the command itself.
    EXPECT_EQ(o.args, (std::vector<std::string>{"300", "1", "2"}));
}

// Command lines that are usage errors, and the word the error must name.
struct UsageCase {
    std::vector<std::string> args;
    const char* names;
};

class HostUsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(HostUsageErrorTest, RefusedWithAReason) {
    HostOptions o;
    std::string error;
    // A non-fatal check, so the error text is still examined when the line is wrongly accepted.
    EXPECT_FALSE(Parse(GetParam().args, o, error));
    EXPECT_NE(error.find(GetParam().names), std::string::npos) << error;
}

// Several cases sit just past a limit: units 0 and 248 lie either side of Modbus's 1 to 247, and
// -1 rounds is refused where 0 is accepted above. Port 70000 exceeds 65535. The last case expects
// the file's path in the error, not the option's name.
INSTANTIATE_TEST_SUITE_P(
    Lines, HostUsageErrorTest,
    ::testing::Values(
        UsageCase{{"--unit", "0"}, "--unit"}, UsageCase{{"--unit", "248"}, "--unit"},
        UsageCase{{"--parity", "X"}, "--parity"}, UsageCase{{"--data-bits", "9"}, "--data-bits"},
        UsageCase{{"--stop-bits", "3"}, "--stop-bits"}, UsageCase{{"--tcp", "nohost"}, "--tcp"},
        UsageCase{{"--tcp", "h:70000"}, "--tcp"}, UsageCase{{"--rounds", "-1"}, "--rounds"},
        UsageCase{{"--interval", "-2"}, "--interval"}, UsageCase{{"--timeout", "0"}, "--timeout"},
        UsageCase{{"--format", "xml"}, "--format"}, UsageCase{{"--dev-id", "4294967296"}, "--dev-id"},
        UsageCase{{"--rtu"}, "--rtu"}, UsageCase{{"--bogus"}, "--bogus"},
        UsageCase{{"set-temp"}, "set-temp"}, UsageCase{{"raw", "1"}, "raw"},
        UsageCase{{"report", "extra"}, "report"}, UsageCase{{"dance"}, "dance"},
        UsageCase{{"--settings", "@/nonexistent/file"}, "/nonexistent/file"}));

}  // namespace
