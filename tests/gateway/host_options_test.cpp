// orvo-host's command line is a contract scripts rely on.
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <modbus/modbus.h>

#include "config/command_input.h"
#include "config/host_options.h"
#include "gateway_words.h"
#include "pseudo_terminal.h"
#include "serial_options.h"
#include "row_name.h"
#include "unit_configs.h"

namespace {

// The termios code of a line speed, -1 for none.
long RateCode(int rate) {
    // A speed_t holds the platform's code for a rate, which need not equal the rate as a number,
    // so the test needs this mapping to compare what the terminal reports.
    static const std::pair<int, speed_t> kCodes[] = {
        {110, B110}, {300, B300}, {600, B600}, {1200, B1200}, {2400, B2400}, {4800, B4800},
        {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
        {230400, B230400}, {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2500000, B2500000},
        {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};
    for (const auto& [baud, code] : kCodes)
        if (baud == rate) return static_cast<long>(code);
    // The caller asserts against -1 before it compares speeds, so a rate added to kSerialRates but
    // not to this table fails with its own message.
    return -1;
}

// Takes the arguments by value because argv points into these strings, which must stay alive and
// writable during the call. The program name goes in before the pointers are collected, as an
// insertion afterwards could move the strings and leave the pointers dangling.
bool Parse(std::vector<std::string> args, HostOptions& options, std::string& error) {
    args.insert(args.begin(), "orvo-host");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(HostOptionsTest, Defaults) {
    HostOptions o;
    std::string error;
    ASSERT_TRUE(Parse({}, o, error)) << error;
    EXPECT_EQ(o.line.connection, HostOptions::Connection::Simulate);
    EXPECT_EQ(o.unit, 1);
    EXPECT_EQ(o.line.baud, 9600);
    EXPECT_EQ(o.line.parity, 'N');
    EXPECT_EQ(o.line.data_bits, 8);
    EXPECT_EQ(o.line.stop_bits, 1);
    // The settings are compared as text, so a change of spacing or key order in the default fails
    // here even if the JSON means the same.
    EXPECT_EQ(o.poll.settings, R"({"appSetting":{"b_mode":"1"}})");
    EXPECT_EQ(o.dev_id, 1u);
    EXPECT_EQ(o.poll.rounds, 1);
    EXPECT_EQ(o.poll.interval, 1.0);
    EXPECT_EQ(o.line.timeout_ms, 1000);
    EXPECT_EQ(o.poll.offline_after, 3);
    EXPECT_EQ(o.poll.retry_max, 300.0);
    EXPECT_EQ(o.format, HostOptions::Format::Auto);
    EXPECT_EQ(o.log_level, LogLevel::Info);
    EXPECT_EQ(o.command, "report");
}

TEST(HostOptionsTest, EverythingGiven) {
    HostOptions o;
    std::string error;
    // The values given here differ from those the Defaults test expects, so an option that was
    // parsed but not stored shows up. The serial settings are accepted beside --tcp, unlike
    // --rs485, which the usage cases refuse there.
    ASSERT_TRUE(Parse({"--tcp", "gateway.local:1502", "--unit", "17", "--baud", "19200",
                       "--parity", "E", "--data-bits", "7", "--stop-bits", "2", "--dev-id",
                       "4294967295", "--rounds", "0", "--interval", "0.5", "--timeout", "250",
                       "--format", "table", "--verbose", "--plugin", "/opt/p.so", "--offline-after", "5",
                       "--retry-max", "60.5", "write", "300",
                       "1", "2"},
                      o, error))
        << error;
    EXPECT_EQ(o.line.connection, HostOptions::Connection::Tcp);
    // The host and port are split at the colon and stored apart: gateway.local:1502 leaves the
    // name without its port.
    EXPECT_EQ(o.line.tcp_host, "gateway.local");
    EXPECT_EQ(o.line.tcp_port, 1502);
    EXPECT_EQ(o.unit, 17);
    EXPECT_EQ(o.line.baud, 19200);
    EXPECT_EQ(o.line.parity, 'E');
    EXPECT_EQ(o.line.data_bits, 7);
    EXPECT_EQ(o.line.stop_bits, 2);
    EXPECT_EQ(o.dev_id, 4294967295u) << "a 32-bit device id, on a 32-bit gateway too";
    EXPECT_EQ(o.poll.rounds, 0);
    // Exact comparison of a double is sound here because 0.5, like 60.5 below, has an exact binary
    // form; a value such as 0.1 would depend on how the text was converted.
    EXPECT_EQ(o.poll.interval, 0.5);
    EXPECT_EQ(o.line.timeout_ms, 250);
    EXPECT_EQ(o.poll.offline_after, 5);
    EXPECT_EQ(o.poll.retry_max, 60.5);
    EXPECT_EQ(o.format, HostOptions::Format::Table);
    EXPECT_EQ(o.log_level, LogLevel::Debug) << "--verbose is --log-level debug";
    EXPECT_EQ(o.poll.plugin, "/opt/p.so");
    EXPECT_EQ(o.command, "write");
    // The words after the command are kept as text and in order; turning them into numbers is left
    // to BuildCommandInput, so the parser does not judge them here.
    EXPECT_EQ(o.args, (std::vector<std::string>{"300", "1", "2"}));
}

// The short letters of mbpoll's line options, and --opt=value, mean the
// same as the long options with a separate value.
TEST(HostOptionsTest, ShortFormsAndAttachedValues) {
    HostOptions o;
    std::string error;
    // Mixes the ways a value can be attached: a separate word after a short letter, -b19200 in one
    // word, and a long option with an equals sign. Here --rs485 goes with a serial device, where
    // it is allowed.
    ASSERT_TRUE(Parse({"-a", "17", "-b19200", "-P", "E", "-d", "7", "-s", "2", "-v", "--rtu=/dev/ttyS1",
                       "--rounds=3", "--interval=0.5", "--format=json", "--rs485", "report"},
                      o, error))
        << error;
    EXPECT_EQ(o.unit, 17);
    EXPECT_EQ(o.line.baud, 19200);
    EXPECT_EQ(o.line.parity, 'E');
    EXPECT_EQ(o.line.data_bits, 7);
    EXPECT_EQ(o.line.stop_bits, 2);
    EXPECT_EQ(o.log_level, LogLevel::Debug);
    EXPECT_TRUE(o.line.rs485);
    EXPECT_EQ(o.line.device, "/dev/ttyS1");
    EXPECT_EQ(o.poll.rounds, 3);
    EXPECT_EQ(o.poll.interval, 0.5);
    EXPECT_EQ(o.format, HostOptions::Format::Json);
}

// Several units on one line, with their device ids: one per unit, or the
// first of consecutive ones.
TEST(HostOptionsTest, SeveralUnitsAndTheirDeviceIds) {
    HostOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--unit", "5,1,247", "--dev-id", "4294967293"}, o, error)) << error;
    // The units keep the order in which they were typed and are not sorted, which matters because
    // the first one receives the commands and the device ids are paired by position.
    EXPECT_EQ(Stations(o), (std::vector<int>{5, 1, 247}));
    EXPECT_EQ(o.unit, 5) << "commands go to the first";
    // One id for three units counts up from it: 4294967293, 4294967294, 4294967295. The last is
    // the largest 32-bit value, so this start is the highest that three units allow; two units
    // starting at 4294967295 are a usage error below.
    EXPECT_EQ(DevIds(o), (std::vector<unsigned>{4294967293u, 4294967294u, 4294967295u}));
    HostOptions given;
    ASSERT_TRUE(Parse({"-a", "2,3", "--dev-id=9,4", "--history", "/tmp/h.db"}, given, error)) << error;
    EXPECT_EQ(DevIds(given), (std::vector<unsigned>{9, 4}));
    EXPECT_EQ(given.history.file, "/tmp/h.db");
    HostOptions look;
    ASSERT_TRUE(Parse({"history", "--history", "h.db", "--format", "csv", "--since", "2026-01-01"}, look, error))
        << error;
    // The device id defaults to 1, so its value cannot tell whether the user asked for id 1 or
    // gave none; this flag can.
    EXPECT_FALSE(look.dev_id_given);
}

// Options may follow the command, and "--" lets an argument begin with "-".
TEST(HostOptionsTest, OptionsAfterTheCommandAndArgumentsAfterDashDash) {
    HostOptions o;
    std::string error;
    // The --unit after the command is still read as an option, while the double dash ends option
    // parsing, so -5 and -text arrive as plain arguments instead of being refused as unknown
    // options.
    ASSERT_TRUE(Parse({"raw", "--unit", "3", "--", "-5", "-text"}, o, error)) << error;
    EXPECT_EQ(o.unit, 3);
    EXPECT_EQ(o.command, "raw");
    EXPECT_EQ(o.args, (std::vector<std::string>{"-5", "-text"}));
}

// -h and -V answer wherever they stand, even on a line that is otherwise
// wrong; and the parser can be run again (getopt keeps global state).
TEST(HostOptionsTest, HelpAndVersionAnywhere) {
    // Each line is wrong in its own way apart from the help option: a bad address, a unit out of
    // range, an unknown option before the help, a bad command argument, and words that are no
    // command. The help option stands first in one line and last in the others, so neither order
    // may let the error win.
    const std::vector<std::vector<std::string>> lines = {
        {"--tcp", "X", "--help"}, {"--unit", "0", "-h"}, {"--bogus", "--help"},
        {"set-temp", "abc", "-h"}, {"-h", "too", "many", "words"}};
    for (const auto& line : lines) {
        // Fresh options for each line, so a help flag set by an earlier line cannot make a later
        // one pass.
        HostOptions o;
        std::string error;
        EXPECT_TRUE(Parse(line, o, error)) << line[0] << ": " << error;
        EXPECT_TRUE(o.help) << line[0];
    }
    HostOptions o;
    std::string error;
    EXPECT_TRUE(Parse({"--rtu", "/dev/x", "-V"}, o, error));
    EXPECT_TRUE(o.version);
}

// Command lines that are usage errors, and the word the error must name.
struct UsageCase {
    std::vector<std::string> args;
    // A part of the expected message. It may be just the option, or a longer piece where the
    // wording matters, such as the accepted form or the long name reported for a short letter.
    const char* names;
};

class HostUsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(HostUsageErrorTest, RefusedWithAReason) {
    HostOptions o;
    std::string error;
    EXPECT_FALSE(Parse(GetParam().args, o, error));
    EXPECT_NE(error.find(GetParam().names), std::string::npos) << error;
    // A script or log reader can take the reason as a single line, so even messages that list many
    // accepted values must not contain a line break.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
}

// Many cases stand just past a limit: units run from 1 to 247, so 0 and 248 are refused, and
// 4294967296 is one more than a 32-bit id holds. Numbers must be plain decimals, so a leading
// space, a plus sign, hexadecimal, an exponent or a bare point is refused even where a C
// conversion function would take it. The -b, -P, -d and -s cases expect the long option's name in
// the message, while a missing value or an unknown letter is reported as typed.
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
        UsageCase{{"--settings", "@/nonexistent/file"}, "/nonexistent/file"},
        UsageCase{{"--unit=0"}, "--unit takes"}, UsageCase{{"-a", "0"}, "--unit takes"},
        UsageCase{{"-b", "fast"}, "--baud fast: takes"}, UsageCase{{"-P", "X"}, "--parity X: takes"},
        UsageCase{{"-d", "9"}, "--data-bits 9: takes"}, UsageCase{{"-s", "3"}, "--stop-bits 3: takes"},
        // Topics are UTF-8 text: a prefix of other bytes would never be published.
        UsageCase{{"--mqtt", "mqtt://h", "--mqtt-discovery-prefix", "ha\xff"}, "in UTF-8 text"},
        UsageCase{{"--mqtt", "mqtt://h", "--mqtt-prefix", "orvo\xc0\x80"}, "in UTF-8 text"},
        UsageCase{{"--mqtt", "mqtt://h", "--mqtt-gateway", "gw\xed\xa0\x80"}, "UTF-8 text"},
        UsageCase{{"-a"}, "-a needs a value"}, UsageCase{{"--timeout"}, "--timeout needs a value"},
        UsageCase{{"--verbose=yes"}, "--verbose takes no value"}, UsageCase{{"-x"}, "unknown option -x"},
        UsageCase{{"--unit", " 5"}, "--unit"}, UsageCase{{"--unit", "+5"}, "--unit"},
        UsageCase{{"--unit", "0x5"}, "--unit"},
        UsageCase{{"--tcp", "h:502", "--rs485"}, "--rs485 is for a serial line"},
        UsageCase{{"--unit", "1,1"}, "--unit takes"}, UsageCase{{"--unit", "1,,2"}, "--unit takes"},
        UsageCase{{"--unit", "1,2,"}, "--unit takes"},
        UsageCase{{"--unit", "1,2,3", "--dev-id", "1,2"}, "one id per --unit"},
        UsageCase{{"--unit", "1,2", "--dev-id", "4294967295"}, "would pass 4294967295"},
        UsageCase{{"--format", "csv"}, "for the history command"},
        UsageCase{{"--since", "2026-01-01"}, "for the history command"},
        UsageCase{{"history"}, "history takes --history FILE"},
        UsageCase{{"history", "--history", "h.db", "--format", "table"}, "csv, jsonl or svg"},
        UsageCase{{"history", "--history", "h.db", "--format", "none"}, "csv, jsonl or svg"},
        UsageCase{{"--format", "xml"}, "--format takes json, jsonl, table or none"},
        UsageCase{{"--history="}, "--history takes"},
        // Rates a serial port cannot open at, which libmodbus would quietly
        // turn into 9600.
        UsageCase{{"-b", "96000"}, "--baud 96000: takes one of 110, 300"},
        UsageCase{{"-b", "9601"}, "--baud 9601: takes one of"}, UsageCase{{"-b", "14400"}, "--baud 14400: takes one of"},
        UsageCase{{"-b", "250000"}, "--baud 250000: takes one of"}, UsageCase{{"-b", "2000000"}, "4000000"},
        UsageCase{{"-P", "nonE"}, "--parity nonE: takes"}, UsageCase{{"-P", "evenly"}, "--parity evenly: takes"},
        UsageCase{{"--tcp", "h:502", "--rtu", "/dev/ttyUSB0"}, "give one of --simulate, --rtu, --tcp and --rtu-tcp"},
        UsageCase{{"--rtu", "/dev/ttyUSB0", "--simulate"}, "give one of"},
        UsageCase{{"--tcp", "::1:502"}, "[ADDRESS]:PORT for IPv6"}, UsageCase{{"--tcp", "[::1]502"}, "--tcp takes"},
        UsageCase{{"--tcp", "[]:502"}, "--tcp takes"},
        UsageCase{{"--interval", " 1"}, "--interval takes"}, UsageCase{{"--interval", "0x1p-3"}, "--interval takes"},
        UsageCase{{"--interval", "1e1"}, "--interval takes"}, UsageCase{{"--interval", ".5"}, "--interval takes"},
        UsageCase{{"--interval", "1."}, "--interval takes"}, UsageCase{{"--interval", "inf"}, "--interval takes"},
        UsageCase{{"--frame-gap", "+4"}, "--frame-gap takes"}, UsageCase{{"--frame-gap", "4 "}, "--frame-gap takes"},
        UsageCase{{"set-temp"}, "set-temp DEGREES"}, UsageCase{{"write", "1"}, "write ADDR VALUE..."},
        UsageCase{{"pulse"}, "pulse SIGNAL_ID"},
        UsageCase{{"history", "--history", "h.db", "--since="}, "--since takes"},
        UsageCase{{"history", "--history", "h.db", "--until="}, "--until takes"},
        UsageCase{{"--offline-after", "0"}, "--offline-after takes a count of rounds"},
        UsageCase{{"--offline-after", "2.5"}, "--offline-after takes"},
        UsageCase{{"--retry-max", "-1"}, "--retry-max takes seconds"},
        UsageCase{{"--retry-max", "86401"}, "--retry-max takes"},
        UsageCase{{"--events"}, "--events is for the history command"},
        UsageCase{{"history", "--history", "h.db", "--events", "--format", "csv"}, "--events takes --format jsonl"}),
    NamedBy(&UsageCase::args));

// What the line options take: every rate a port opens at, mbpoll's parity
// names, bracketed IPv6, plain decimals.
TEST(HostOptionsTest, LineSettingsAsTheyAreWritten) {
    // Runs over the parser's own table, so a rate added there is covered without a change here,
    // and the stored number must be the rate itself.
    for (int rate : kSerialRates) {
        HostOptions o;
        std::string error;
        EXPECT_TRUE(Parse({"-b", std::to_string(rate)}, o, error)) << rate << ": " << error;
        EXPECT_EQ(o.line.baud, rate);
    }
    // The short letter in either case and the lower-case word all end as one capital letter, the
    // form modbus_new_rtu takes for parity. Longer or mixed-case words such as evenly and nonE are
    // refused in the usage cases.
    const std::pair<const char*, char> parities[] = {{"N", 'N'}, {"n", 'N'}, {"none", 'N'}, {"E", 'E'}, {"e", 'E'},
                                                     {"even", 'E'}, {"O", 'O'}, {"o", 'O'}, {"odd", 'O'}};
    for (const auto& [text, parity] : parities) {
        HostOptions o;
        std::string error;
        EXPECT_TRUE(Parse({"-P", text}, o, error)) << text << ": " << error;
        EXPECT_EQ(o.line.parity, parity) << text;
    }
    HostOptions v6;
    std::string error;
    ASSERT_TRUE(Parse({"--tcp", "[::1]:1502"}, v6, error)) << error;
    // The brackets only separate the address from the port and are dropped from the stored host.
    // Without them ::1:502 would be ambiguous, as its last part could belong to the address.
    EXPECT_EQ(v6.line.tcp_host, "::1");
    EXPECT_EQ(v6.line.tcp_port, 1502);
    HostOptions decimals;
    ASSERT_TRUE(Parse({"--interval", "0.25", "--frame-gap", "4.5"}, decimals, error)) << error;
    EXPECT_EQ(decimals.poll.interval, 0.25);
    EXPECT_EQ(decimals.line.frame_gap_ms, 4.5);
}

// The table of rates is the platform's: each opens a serial line (here a
// pseudo-terminal) at exactly that speed through libmodbus.
TEST(HostOptionsTest, EveryAcceptedRateOpensTheLineAtThatRate) {
    // Opens a new pseudo-terminal for each rate, so a speed left by the previous pass cannot be
    // mistaken for the one under test.
    for (int rate : kSerialRates) {
#if defined(__arm__)
        // The armhf suite runs under qemu-user, whose termios translation
        // stops at 460800; on the gateway itself every rate is carried.
        if (rate > 460800) continue;
#endif
        PseudoTerminal pty;
        std::string error;
        ASSERT_TRUE(pty.Open(error)) << error;
        // The arguments after the rate are no parity, 8 data bits and 1 stop bit; they stay fixed
        // because only the speed is being tested. Creating the context does not open the line yet,
        // modbus_connect does.
        modbus_t* ctx = modbus_new_rtu(pty.slave_path.c_str(), rate, 'N', 8, 1);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(modbus_connect(ctx), 0) << rate;
        termios mode{};
        // Terminal settings belong to the terminal and not to one descriptor, so held_slave shows
        // what libmodbus set through its own. They must be read before modbus_close, which puts
        // the earlier settings back.
        ASSERT_EQ(tcgetattr(pty.held_slave, &mode), 0);
        // Tells a gap in this test's table apart from a wrong speed; without it a missing entry
        // would look as if libmodbus had set the line wrongly.
        ASSERT_NE(RateCode(rate), -1) << rate << " has no termios code";
        EXPECT_EQ(static_cast<long>(cfgetospeed(&mode)), RateCode(rate)) << rate << " baud";
        // The context is closed while the pseudo-terminal is still open, since closing it touches
        // the line once more, and it is freed only after that.
        modbus_close(ctx);
        modbus_free(ctx);
        pty.Close();
    }
}

// What each command hands the driver, from the text a technician types.
struct InputCase {
    std::vector<std::string> args;
    int code;
    // The exact text handed over with the code. Depending on the command it is a JSON object, a
    // bare signal id, register words made by GatewayWords, or nothing.
    std::string input;
};

class CommandInputTest : public ::testing::TestWithParam<InputCase> {};

// The command line parsed, then its command built as orvo-host builds it.
bool Build(const std::vector<std::string>& args, CommandInput& command, std::string& error) {
    // Both steps write to the same error string, so a refusal may come from the parser or from
    // BuildCommandInput and a caller sees no difference. The settings text, given or default, is
    // parsed into JSON because its b_mode changes what a command becomes.
    HostOptions o;
    if (!Parse(args, o, error)) return false;
    Json::Value settings;
    Json::Reader().parse(o.poll.settings, settings);
    return BuildCommandInput(o, settings, command, error);
}

// The code and the input are checked together because they depend on each other: the same set-temp
// command gives code 310 with JSON for 24.0 but code 206 with register words for 24.5.
TEST_P(CommandInputTest, BuildsTheDriversInput) {
    CommandInput command;
    std::string error;
    ASSERT_TRUE(Build(GetParam().args, command, error)) << error;
    EXPECT_EQ(command.code, GetParam().code);
    EXPECT_EQ(command.input, GetParam().input);
}

// The option and its value are one word joined by an equals sign, so the constant can stand as a
// single argument in a case. Under mode 2 a pulse's input is a JSON object; under the default mode
// 1 it is the bare signal id.
const char kModeTwo[] = R"(--settings={"appSetting":{"b_mode":"2"}})";

// Tenths are sent as whole numbers: 24.5 becomes 245 for register 50393 and 55.5 becomes 555 for
// register 50418, while 24.0 counts as whole and is sent as 24. A write of one value uses code 206
// and one of two values code 210. Writing two values from 65534 ends exactly at the last register,
// 65535. The raw case passes a negative code and an empty input through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandInputTest,
    ::testing::Values(
        InputCase{{"set-temp", "5"}, 310, R"({"SetValue":"5","signal_id":"6016A2101001"})"},
        InputCase{{"set-humi", "100"}, 310, R"({"SetValue":"100","signal_id":"6016A2201001"})"},
        // Whole values by their signal id; tenths as a write of the
        // set-point register, which holds tenths.
        InputCase{{"set-temp", "24.0"}, 310, R"({"SetValue":"24","signal_id":"6016A2101001"})"},
        InputCase{{"set-temp", "24.5"}, 206, GatewayWords({50393, 245})},
        InputCase{{"set-humi", "55.5"}, 206, GatewayWords({50418, 555})},
        InputCase{{"write", "010", "5"}, 206, GatewayWords({10, 5})},  // decimal, never octal
        InputCase{{"write", "0x10", "0XFFFF"}, 206, GatewayWords({16, 65535})},
        InputCase{{"write", "65534", "1", "2"}, 210, GatewayWords({65534, 1, 2})},  // 65534 and 65535
        InputCase{{"write", "65535", "7"}, 206, GatewayWords({65535, 7})},
        InputCase{{"pulse", "601500201001"}, 320, "601500201001"},
        InputCase{{kModeTwo, "pulse", "140800300010"}, 320, R"({"signal_id":"140800300010"})"},
        InputCase{{"raw", "--", "-7", ""}, -7, ""}),
    NamedBy(&InputCase::args));

// What a technician may mistype, refused with the accepted form named.
struct RefusalCase {
    std::vector<std::string> args;
    // A part of the message that must appear, chosen so that the refusal happens for the intended
    // reason: a bad form and a value out of range are worded differently.
    const char* names;
};

class CommandRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Build returns false whether the line fails to parse or the command cannot be built, so the text
// of the error is what ties each case to its cause.
TEST_P(CommandRefusalTest, RefusedWithTheAcceptedForm) {
    CommandInput command;
    std::string error;
    EXPECT_FALSE(Build(GetParam().args, command, error));
    EXPECT_NE(error.find(GetParam().names), std::string::npos) << error;
}

// The limits are tried a tenth outside, 4.9 and 35.1, since 5 itself is accepted above. A value
// with a minus sign is refused for its form before any range is considered. Two registers from
// 65535 would need 65536, which does not exist. The pulse id with one digit too many is refused
// with the list of known ids, and an id from that list is still refused in run mode 3.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandRefusalTest,
    ::testing::Values(
        RefusalCase{{"set-temp", "24.55"}, "set-temp takes degrees with at most one decimal (24 or 24.5)"},
        RefusalCase{{"set-humi", "55,5"}, "set-humi takes percent with at most one decimal"},
        RefusalCase{{"set-temp", "24."}, "with at most one decimal"},
        RefusalCase{{"set-temp", ".5"}, "with at most one decimal"},
        RefusalCase{{"set-temp", "99999999999999999999"}, "with at most one decimal"},
        RefusalCase{{"set-humi", "1e2"}, "with at most one decimal"},
        // Within the unit's bounds (5 to 35 °C, 0 to 100 % by default):
        // 6553 and 900 once reached the register.
        RefusalCase{{"set-temp", "6553"}, "set-temp takes 5 to 35 °C on unit 1 (temperature-min, temperature-max), not 6553"},
        RefusalCase{{"set-temp", "4.9"}, "takes 5 to 35 °C"},
        RefusalCase{{"set-temp", "35.1"}, "takes 5 to 35 °C"},
        RefusalCase{{"set-humi", "900"}, "set-humi takes 0 to 100 % on unit 1 (humidity-min, humidity-max), not 900"},
        RefusalCase{{"write", "1", "0x"}, "in decimal or as 0x hexadecimal"},
        RefusalCase{{"write", "--", "-1", "5"}, "an address from 0 to 65535"},
        RefusalCase{{"write", "65535", "1", "2"}, "2 registers from 65535 would pass register 65535"},
        RefusalCase{{"set-temp", "--", "-5"}, "with at most one decimal"},
        RefusalCase{{"pulse", "140800280010", "--settings", R"({"appSetting":{"b_mode":"3"}})"},
                    "run mode 3 (none)"},
        RefusalCase{{"pulse", "6015002010010"}, "601500201001, 140800280010, 601500200001, 140800300010"},
        RefusalCase{{"raw", "310x", "{}"}, "raw takes a code"}),
    NamedBy(&RefusalCase::args));

}  // namespace
