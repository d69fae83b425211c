// orvo-host's configuration file: what a file gives, what it is refused
// for (its path, line and key named), the command line over it, and the
// merged result printed back.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "config/config_text.h"
#include "config/host_options.h"
#include "tool_commands.h"
#include "unit_configs.h"

namespace {

using ::testing::HasSubstr;

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/orvo-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // rmdir removes only an empty directory, so a file made here without going through Write would
    // leave the directory behind. A name written twice is listed twice; its second remove fails
    // and is ignored.
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the path is returned. Writing the same name again replaces the earlier text, which
    // lets one test parse many files in turn.
    std::string Write(const std::string& text, const std::string& name = "host.toml") {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }
    // Parses the command line `args` with `--config FILE` (FILE holding
    // `text`) in front.
    bool Parse(const std::string& text, std::vector<std::string> args, HostOptions& o, std::string& error) {
        // args is a copy, and the insertion comes before the pointers are taken because it can
        // move the strings. The pointers in argv stay good until ParseHostOptions returns.
        args.insert(args.begin(), {"orvo-host", "--config", Write(text)});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        return ParseHostOptions(static_cast<int>(argv.size()), argv.data(), o, error);
    }
    std::string dir_;
    // Paths in the order written. The last one is the file that the latest Parse used, which is
    // how the refusal test knows the path to expect.
    std::vector<std::string> files_;
};

struct GoodFile {
    const char* text;
    // Called only after the file parsed, with the options it gave.
    std::function<void(const HostOptions&)> check;
};

TEST_F(ConfigFileTest, AFileGivesTheOptionsOfTheSameNames) {
    const GoodFile kFiles[] = {
        {"rtu = \"/dev/ttyUSB0\"\nbaud = 19200\nparity = \"E\"\nrs485 = true\ntimeout = 300\n",
         [](const HostOptions& o) {
             EXPECT_EQ(o.line.connection, HostOptions::Connection::Rtu);
             EXPECT_EQ(o.line.device, "/dev/ttyUSB0");
             EXPECT_EQ(o.line.baud, 19200);
             EXPECT_EQ(o.line.parity, 'E');
             EXPECT_TRUE(o.line.rs485);
             EXPECT_EQ(o.line.timeout_ms, 300);
         }},
        // The page's port as a number, as a user writes it.
        {"http = 18080\n",
         [](const HostOptions& o) {
             // A bare port gives no address, so the page stays on the loopback address.
             EXPECT_EQ(o.page.address, "127.0.0.1");
             EXPECT_EQ(o.page.port, 18080);
         }},
        {"tcp = \"10.0.0.5:502\"\ninterval = 2.5\nrounds = 0\noffline-after = 5\nretry-max = 60\n",
         [](const HostOptions& o) {
             EXPECT_EQ(o.line.connection, HostOptions::Connection::Tcp);
             EXPECT_EQ(o.line.tcp_host, "10.0.0.5");
             EXPECT_EQ(o.line.tcp_port, 502);
             EXPECT_EQ(o.poll.interval, 2.5);
             EXPECT_EQ(o.poll.rounds, 0);
             EXPECT_EQ(o.poll.offline_after, 5);
             EXPECT_EQ(o.poll.retry_max, 60.0);
         }},
        {"interval = 5\nwatchdog-grace = 120\nkeep-days = 30\nlog-level = \"warning\"\nhistory = \"/var/lib/h.db\"\n",
         [](const HostOptions& o) {
             EXPECT_EQ(o.poll.interval, 5.0);  // an integer where seconds go
             EXPECT_EQ(WatchdogGraceSeconds(o), 120.0);
             EXPECT_EQ(o.history.keep_days, 30);
             EXPECT_EQ(o.log_level, LogLevel::Warning);
             EXPECT_EQ(o.history.file, "/var/lib/h.db");
         }},
        {"rs485 = false\n[[unit]]\nstation = 3\ndev_id = 70\nname = \"AHU 1\"\n[[unit]]\nstation = 5\ndev_id = 71\n",
         [](const HostOptions& o) {
             EXPECT_FALSE(o.line.rs485);
             EXPECT_EQ(Stations(o), (std::vector<int>{3, 5}));
             // The single unit option follows the first [[unit]] table, here station 3.
             EXPECT_EQ(o.unit, 3);
             EXPECT_EQ(DevIds(o), (std::vector<unsigned>{70, 71}));
             // A unit without a name gets an empty one, so the names stay in step with the
             // stations.
             EXPECT_EQ(Names(o), (std::vector<std::string>{"AHU 1", ""}));
         }},
        {"dev-id = 40\n[[unit]]\nstation = 1\n[[unit]]\nstation = 2\n",
         [](const HostOptions& o) { EXPECT_EQ(DevIds(o), (std::vector<unsigned>{40, 41})); }},
        {"# only a comment\n", [](const HostOptions& o) { EXPECT_EQ(Stations(o), std::vector<int>{1}); }},
    };
    // Each file starts from fresh options, so a value cannot carry over from the one before. The
    // assertion stops the test on a refusal, since the check would then read half-filled options.
    // Among the rows, dev-id = 40 with two units numbers them 40 and 41, and a file with only a
    // comment leaves the one default unit at station 1.
    for (const GoodFile& file : kFiles) {
        HostOptions o;
        std::string error;
        ASSERT_TRUE(Parse(file.text, {}, o, error)) << file.text << error;
        file.check(o);
    }
}

struct BadFile {
    const char* text;
    // Begins with the line number where a line is expected. An empty text asks only that the path
    // and a colon are in the error.
    const char* refusal;  // after "PATH:"
};

TEST_F(ConfigFileTest, AFaultIsRefusedWithItsLineAndKey) {
    const BadFile kFiles[] = {
        {"baud = 9600\ntimeuot = 300\n", "2: timeuot: unknown key"},
        {"timeout = \"300\"\n", "1: timeout: takes an integer"},
        {"interval = \"fast\"\n", "1: interval: takes a number"},
        {"rs485 = 1\n", "1: rs485: takes true or false"},
        {"rtu = 5\n", "1: rtu: takes a string"},
        {"\n\ntimeout = 0\n", "3: timeout: --timeout takes milliseconds"},
        {"baud = 12345\n", "1: baud: "},
        {"interval = nan\n", "1: interval: takes a number"},
        {"simulate = true\nrtu = \"/dev/ttyS0\"\n", "1: simulate: give one of --simulate, --rtu, --tcp and --rtu-tcp"},
        {"help = true\n", "1: help: unknown key"},
        {"config = \"other.toml\"\n", "1: config: unknown key"},
        {"[line]\nbaud = 9600\n", "1: line: unknown key"},
        {"unit = 3\n", "1: unit: takes [[unit]] tables"},
        {"[[unit]]\ndev_id = 4\n", "1: station: every [[unit]] needs a station"},
        {"[[unit]]\nstation = 248\n", "2: station: takes a station address, 1 to 247"},
        {"[[unit]]\nstation = 0\n", "2: station: takes a station address, 1 to 247"},
        {"[[unit]]\nstation = -1\n", "2: station: takes a station address, 1 to 247"},
        {"[[unit]]\nstation = 2\n[[unit]]\nstation = 2\n", "3: station: station 2 is given twice"},
        {"[[unit]]\nstation = 1\ndev_id = 7\n[[unit]]\nstation = 2\ndev_id = 7\n", "4: dev_id: dev id 7 is given twice"},
        {"[[unit]]\nstation = 1\ndev_id = 1\n[[unit]]\nstation = 2\n", "1: dev_id: give dev_id for every unit or for none"},
        {"[[unit]]\nstation = 1\ndev_id = -1\n", "3: dev_id: takes a device id"},
        {"[[unit]]\nstation = 1\nname = \"a\\tb\"\n", "3: name: takes 1 to 64 bytes of text with no control characters"},
        {"[[unit]]\nstation = 1\naddress = 4\n", "3: address: unknown key in [[unit]]"},
        {"[[unit]]\nstation = 1\ntemperature-min = \"cold\"\n", "3: temperature-min: takes a number from 0 to 6553.5"},
        {"[[unit]]\nstation = 1\nhumidity-max = -1\n", "3: humidity-max: takes a number from 0 to 6553.5"},
        {"[[unit]]\nstation = 1\ntemperature-min = 30\ntemperature-max = 20\n",
         "1: temperature-min: must be below temperature-max"},
        // 6553.6 would be 65536 tenths: 0 in the register.
        {"[[unit]]\nstation = 1\ntemperature-max = 6553.6\n", "3: temperature-max: takes a number from 0 to 6553.5"},
        {"[[unit]]\nstation = 1\ntemperature-min = 20\ntemperature-max = 20\n",
         "1: temperature-min: must be below temperature-max"},
        {"[[unit]]\nstation = 1\npulse-coil-1-name = \"\"\n", "3: pulse-coil-1-name: takes 1 to 64 bytes"},
        {"dev-id = 3\n[[unit]]\nstation = 1\ndev_id = 4\n", "2: dev_id: give the ids in [[unit]] or as dev-id, not both"},
        {"timeout = 300\ntimeout = 400\n", "2: "},  // a key twice is a TOML error
        {"baud = [9600\n", ""},
        // A text written without its quotes, which the TOML library would
        // read as a number.
        {"rounds = 0\ntcp = 127.0.0.1\n", "2: tcp: takes a string: put the value in double quotes (tcp = \"...\")"},
        {"rtu = /dev/ttyUSB0\n", "1: rtu: takes a string: put the value in double quotes"},
        {"http = [8080]\n", "1: http: takes a string, or a port number"},
        // Past ASCII outside quotes: the TOML library's reading of these
        // reaches a branch it marks unreachable (Cyrillic, kana, a
        // presentation form), after a bad token as well as alone.
        {"tcp = \xd0\x9a\n", "1: a character that is not ASCII stands outside a one-line string"},
        {"name = 1\n[[unit]]\nstation = 1 \xe3\x81\x82\n", "3: a character that is not ASCII stands outside a one-line string"},
        {"history = 02\"19\xef\xb9\xbf" "27\"\n", "1: a character that is not ASCII stands outside a one-line string"},
        {"tcp = +da..'\xef\xb3\xbf'\n", "1: a character that is not ASCII stands outside a one-line string"},
        // Past ASCII in a multi-line string, where a line-ending backslash
        // has the library skip blanks; and in a string after a bad token.
        {"a = \"\"\"s\\\\\\\nre\n\"s\\\\\\\n\xef\xba\xbf = \n", "4: a character that is not ASCII stands outside a one-line string"},
        {"name = \"\"\"\nAHU \xd0\x9a\n\"\"\"\n", "2: a character that is not ASCII stands outside a one-line string"},
        {"he = 1lp = \"\xd1\x98\"\n", "1: Error while parsing"},
    };
    // Nested 40,000 levels deep in 80 KB, under the file's size cap: the
    // reader would recurse once per level and overflow the stack.
    std::string chain = "a";
    // Gives 40,001 names joined by dots, about 80 KB, each opening a table inside the one before.
    for (int i = 0; i < 40000; ++i) chain += ".a";
    const std::string deep_key = chain + " = 1\n";
    const std::string deep_table = "[" + chain + "]\n";
    const std::string deep_array = "x = " + std::string(40000, '[') + std::string(40000, ']') + "\n";
    // The braces are never closed, so the text is also bad TOML; the error must still be about the
    // depth, which shows that the depth is judged before the parser runs into the missing ends.
    const std::string deep_inline = "x = " + std::string(20000, '{') + "\n";
    // The same nesting is reached through a dotted key, a table header, arrays and inline tables.
    // The last text puts brackets in a comment ahead of the deep key, and the key must still be
    // found.
    const std::string deep_files[] = {deep_key, deep_table, deep_array, deep_inline, "\n# [[[[\n" + deep_key};
    for (const std::string& text : deep_files) {
        HostOptions o;
        std::string error;
        EXPECT_FALSE(Parse(text, {}, o, error));
        // Only the first 40 characters are shown on a failure, as the whole text would flood the
        // output.
        EXPECT_THAT(error, HasSubstr("levels deep")) << text.substr(0, 40);
    }
    for (const BadFile& file : kFiles) {
        HostOptions o;
        std::string error;
        EXPECT_FALSE(Parse(file.text, {}, o, error)) << file.text;
        // Marks the fault as the file's own; a bad value on the command line leaves it false, as a
        // later test checks.
        EXPECT_TRUE(o.file_error) << file.text;
        // Parse has just written this row's text, so the last path in files_ is the one the error
        // must name.
        EXPECT_THAT(error, HasSubstr(files_.back() + ":" + file.refusal)) << file.text;
        // The error must fit on one line, also where the text comes from the TOML library.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST_F(ConfigFileTest, AFileThatCannotBeReadIsNamed) {
    HostOptions o;
    std::string error;
    // Never written, so the path cannot be opened and there is nothing to clean up.
    const std::string missing = dir_ + "/none.toml";
    std::vector<std::string> args = {"orvo-host", "--config", missing};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    EXPECT_FALSE(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), o, error));
    EXPECT_THAT(error, HasSubstr("cannot read configuration file " + missing));
    // A device opens without error and /dev/zero never comes to an end, so it has to be refused by
    // its kind and not by reading it.
    args[2] = "/dev/zero";
    // Assigning to args[2] may move its characters, so the old pointers are dropped and taken
    // again.
    argv.clear();
    for (auto& a : args) argv.push_back(a.data());
    EXPECT_FALSE(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), o, error));
    EXPECT_THAT(error, HasSubstr("is not a regular file"));
}

TEST_F(ConfigFileTest, TheCommandLineOverridesTheFile) {
    const std::string file =
        "rtu = \"/dev/ttyUSB0\"\ntimeout = 300\n"
        "[[unit]]\nstation = 3\ndev_id = 70\nname = \"AHU 1\"\n";
    HostOptions o;
    std::string error;
    // In one file, two connections are refused as a conflict; here --tcp simply replaces the
    // file's rtu. The options override one by one: --dev-id 9 takes the place of dev_id 70, while
    // the unit's station and name still come from the file.
    ASSERT_TRUE(Parse(file, {"--tcp", "127.0.0.1:1502", "--timeout", "900", "--dev-id", "9"}, o, error)) << error;
    EXPECT_EQ(o.line.connection, HostOptions::Connection::Tcp) << "the line's connection, not the file's";
    EXPECT_EQ(o.line.timeout_ms, 900);
    EXPECT_EQ(Stations(o), std::vector<int>{3});
    EXPECT_EQ(DevIds(o), std::vector<unsigned>{9});
    EXPECT_EQ(Names(o), std::vector<std::string>{"AHU 1"});
    // The file's rs485 meets the line's --tcp: refused as on the line.
    HostOptions serial;
    // Only the connection is replaced, so rs485 from the file is still set when the merged options
    // are checked together.
    EXPECT_FALSE(Parse("rs485 = true\n", {"--tcp", "127.0.0.1:1502"}, serial, error));
    EXPECT_EQ(error, "--rs485 is for a serial line, not --tcp");
    HostOptions replaced;
    // --unit replaces the file's whole list of units and does not merge by station, so the name
    // and dev id of station 3 are gone and the new units are numbered from 1.
    ASSERT_TRUE(Parse(file, {"--unit", "1,2", "--rtu", "/dev/ttyS1"}, replaced, error)) << error;
    EXPECT_EQ(Stations(replaced), (std::vector<int>{1, 2})) << "the line's units replace the file's";
    EXPECT_EQ(Names(replaced), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(DevIds(replaced), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(replaced.line.device, "/dev/ttyS1");
    // A bad value on the line is the line's fault, not the file's.
    HostOptions bad;
    EXPECT_FALSE(Parse(file, {"--timeout", "0"}, bad, error));
    // The file itself is good, so the caller must not be told to look there.
    EXPECT_FALSE(bad.file_error);
    EXPECT_THAT(error, HasSubstr("--timeout takes milliseconds"));
}

TEST_F(ConfigFileTest, PrintedOptionsReadBackAsTheSame) {
    // The lines hold what is hard to print and read back: a quote and a backslash in a path,
    // fractions such as 0.1 and 4.5, an IPv6 address in brackets, and JSON with its own quotes and
    // escapes. The empty line covers the defaults.
    const std::vector<std::vector<std::string>> kLines = {
        {},
        {"--rtu", "/dev/tty\"odd\\name", "--baud", "19200", "--parity", "E", "--rs485", "--frame-gap", "4.5",
         "--interval", "0.1", "--rounds", "0", "--history", "/tmp/h.db", "--keep-days", "30", "--log-level",
         "debug", "--format", "jsonl"},
        {"--tcp", "[::1]:1502", "--unit", "1,2,3", "--dev-id", "7,9,11", "--settings", "{\"a\":\"\\u0001\"}",
         "--watchdog-grace", "45", "--retry-max", "0.5"},
    };
    for (const auto& line : kLines) {
        HostOptions first;
        std::string error;
        std::vector<std::string> args = line;
        args.insert(args.begin(), "orvo-host");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        ASSERT_TRUE(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), first, error)) << error;
        // The printed text is parsed as a file and printed again, and both texts must match. An
        // option that ConfigText left out would be missing from both, so this comparison alone
        // does not show that every option is printed.
        const std::string printed = ConfigText(first);
        HostOptions again;
        ASSERT_TRUE(Parse(printed, {}, again, error)) << printed << error;
        EXPECT_EQ(ConfigText(again), printed);
    }
}

// As a user runs it: the merged result printed, and a refusal before the
// line opens.
TEST_F(ConfigFileTest, TheToolPrintsTheMergedResultAndRefusesBeforeTheLine) {
    const std::string file = Write("rtu = \"/dev/ttyUSB0\"\n[[unit]]\nstation = 3\nname = \"AHU 1\"\n"
                                   "temperature-max = 28.5\npulse-coil-1-name = \"Start\"\n");
    const ProcessResult printed = RunProcess(HostCommand({"--config", file, "--timeout", "250", "--print-config"}));
    EXPECT_EQ(printed.exit_status, 0) << printed.err;
    EXPECT_THAT(printed.out, HasSubstr("rtu = \"/dev/ttyUSB0\"\n"));
    EXPECT_THAT(printed.out, HasSubstr("timeout = 250\n"));
    // dev_id = 1 is not in the file: the printed result also shows what the defaults filled in.
    EXPECT_THAT(printed.out, HasSubstr("[[unit]]\nstation = 3\ndev_id = 1\nname = \"AHU 1\"\ntemperature-max = 28.5\n"
                                       "pulse-coil-1-name = \"Start\"\n"));
    // The unit's bounds hold for its commands, from the file.
    const ProcessResult out_of_bounds = RunProcess(HostCommand({"--config", file, "set-temp", "29"}));
    EXPECT_EQ(out_of_bounds.exit_status, 2);
    // The lower bound of 5 is the default, as the file gives only temperature-max; 29 is refused
    // against the file's 28.5.
    EXPECT_THAT(out_of_bounds.err, HasSubstr("set-temp takes 5 to 28.5 °C on unit 3 (temperature-min, temperature-max), not 29"));

    // The second name keeps the good file from being overwritten.
    const std::string bad = Write("rtu = \"/dev/ttyUSB0\"\nbaud = \"fast\"\n", "bad.toml");
    const ProcessResult refused = RunProcess(HostCommand({"--config", bad}));
    EXPECT_EQ(refused.exit_status, 2);
    // The whole of the error output is compared, so an extra line, such as a complaint about the
    // serial device, would fail here.
    EXPECT_EQ(refused.err, "orvo-host: " + bad + ":2: baud: takes an integer\n") << "one line, before the line opens";
}

}  // namespace

namespace {

// The broker's options: its URL, TLS, and a password that never comes
// from the command line and is never printed.
class MqttOptionsTest : public ConfigFileTest {
protected:
    // Parses a command line with no configuration file, so an option can come only from args or
    // from the defaults.
    bool Line(std::vector<std::string> args, HostOptions& o, std::string& error) {
        args.insert(args.begin(), "orvo-host");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        return ParseHostOptions(static_cast<int>(argv.size()), argv.data(), o, error);
    }
};

TEST_F(MqttOptionsTest, UrlsAndTheirRefusals) {
    const struct {
        const char* url;
        const char* host;  // nullptr: refused
        int port;
        bool tls;
    } kUrls[] = {
        {"mqtt://broker.local", "broker.local", 1883, false},
        {"mqtt://10.0.0.2:1884", "10.0.0.2", 1884, false},
        {"mqtts://broker.local", "broker.local", 8883, true},
        {"mqtts://[::1]:8884/", "::1", 8884, true},
        {"mqtt://broker.local:0", nullptr, 0, false},
        {"mqtt://:1883", nullptr, 0, false},
        {"http://broker.local", nullptr, 0, false},
        {"mqtt://user@broker.local", nullptr, 0, false},
        {"mqtt://[::1", nullptr, 0, false},
    };
    for (const auto& u : kUrls) {
        HostOptions o;
        std::string error;
        const bool ok = Line({"--mqtt", u.url}, o, error);
        // One comparison covers both kinds of row: a URL with a host must be taken, and one
        // without must be refused.
        EXPECT_EQ(ok, u.host != nullptr) << u.url << ": " << error;
        if (!ok) {
            // The text is compared whole, so the refused URL, which may carry a user name, is not
            // repeated in it.
            EXPECT_EQ(error, "--mqtt takes mqtt://HOST:PORT or mqtts://HOST:PORT") << u.url;
            continue;
        }
        EXPECT_EQ(o.mqtt.host, u.host);
        EXPECT_EQ(o.mqtt.port, u.port);
        EXPECT_EQ(o.mqtt.tls, u.tls);
    }
}

TEST_F(MqttOptionsTest, CombinationsThatAreRefused) {
    // The file exists and can be read, so the row that uses it is refused for the missing user
    // name and not for the file.
    const std::string password_file = Write("s3cret\n", "password");
    // Each line is meant to break one rule and keep the others, so that the refusal expected is
    // the one reached. For example, the rows for a zero replay rate and a zero outbox size also
    // give --mqtt-records; without it they would be refused for that instead.
    const struct {
        std::vector<std::string> line;
        const char* refusal;
    } kLines[] = {
        {{"--mqtt", "mqtt://b", "--mqtt-password", "s3cret"}, "--mqtt-password is taken only from the configuration"},
        {{"--mqtt-username", "u"}, "the --mqtt-... options need --mqtt URL"},
        {{"--mqtt", "mqtt://b", "--mqtt-ca", "/etc/ca.pem"}, "--mqtt-ca and --mqtt-insecure are for mqtts://"},
        {{"--mqtt", "mqtt://b", "--mqtt-insecure"}, "--mqtt-ca and --mqtt-insecure are for mqtts://"},
        {{"--mqtt", "mqtt://b", "--mqtt-password-file", password_file}, "a password needs --mqtt-username"},
        {{"--mqtt", "mqtt://b", "set-temp", "20"}, "--mqtt is for polling (the report command), not set-temp"},
        {{"--mqtt", "mqtt://b", "--mqtt-prefix", "orvo/#"}, "--mqtt-prefix takes topic levels with no wildcard"},
        {{"--mqtt", "mqtt://b", "--mqtt-prefix", "/orvo"}, "--mqtt-prefix takes topic levels with no wildcard"},
        {{"--mqtt", "mqtt://b", "--mqtt-commands", "yes"}, "--mqtt-commands takes on or off"},
        {{"--mqtt", "mqtt://b", "--mqtt-protocol", "3.1"}, "--mqtt-protocol takes 3.1.1 or 5"},
        {{"--mqtt", "mqtt://a", "--mqtt", "mqtts://b"}, "--mqtt takes one scheme for every broker of the list"},
        {{"--mqtt-records"}, "the --mqtt-... options need --mqtt URL"},
        {{"--mqtt", "mqtt://b", "--mqtt-outbox-max", "10"}, "--mqtt-replay-rate and --mqtt-outbox-max need --mqtt-records"},
        {{"--mqtt", "mqtt://b", "--mqtt-records", "--mqtt-replay-rate", "0"}, "--mqtt-replay-rate takes records a second"},
        {{"--mqtt", "mqtt://b", "--mqtt-records", "--mqtt-outbox-max", "0"}, "--mqtt-outbox-max takes a count of records"},
        {{"--mqtt", "mqtt://b", "--mqtt-username", "u", "--mqtt-password-file", dir_ + "/none"},
         "cannot read password file"},
    };
    for (const auto& l : kLines) {
        HostOptions o;
        std::string error;
        EXPECT_FALSE(Line(l.line, o, error)) << l.refusal;
        EXPECT_THAT(error, HasSubstr(l.refusal));
        // Checked on every row, though the password stands only on one command line and in the
        // file of another row.
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << "a password is never said: " << error;
    }
}

// A list of brokers, from the file or from --mqtt given again: the
// command line's list replaces the file's, and --print-config gives the
// list back as the file takes it.
TEST_F(MqttOptionsTest, BrokersAreAListInTheFileOrOnTheLine) {
    // Gives each broker as host and port, so a port filled in by default can be seen.
    const auto hosts = [](const HostOptions& o) {
        std::vector<std::string> got;
        for (const MqttBroker& b : o.mqtt.brokers) got.push_back(b.host + ":" + std::to_string(b.port));
        return got;
    };
    HostOptions listed;
    std::string error;
    ASSERT_TRUE(Parse("mqtt = [\"mqtt://a:1883\", \"mqtt://b:1884\", \"mqtt://c\"]\n", {}, listed, error)) << error;
    EXPECT_EQ(hosts(listed), (std::vector<std::string>{"a:1883", "b:1884", "c:1883"}));
    EXPECT_EQ(listed.mqtt.host, "a") << "the first is the one tried first";
    // The third broker is printed as it was written, without the 1883 that was filled in for it
    // when it was read.
    EXPECT_THAT(ConfigText(listed), HasSubstr("mqtt = [\"mqtt://a:1883\", \"mqtt://b:1884\", \"mqtt://c\"]\n"));

    HostOptions overridden;
    ASSERT_TRUE(Parse("mqtt = [\"mqtt://a\", \"mqtt://b\"]\n", {"--mqtt", "mqtt://x", "--mqtt", "mqtt://y"}, overridden,
                      error))
        << error;
    // Neither a nor b is left: the brokers on the command line form a new list and are not added
    // to the file's.
    EXPECT_EQ(hosts(overridden), (std::vector<std::string>{"x:1883", "y:1883"}));

    // An empty list, an entry that is not a string, and a list that mixes the two schemes are
    // refused.
    for (const char* refused : {"mqtt = []\n", "mqtt = [\"mqtt://a\", 1]\n", "mqtt = [\"mqtt://a\", \"mqtts://b\"]\n"}) {
        HostOptions o;
        EXPECT_FALSE(Parse(refused, {}, o, error)) << refused;
        EXPECT_FALSE(error.empty()) << refused;
    }
}

TEST_F(MqttOptionsTest, APasswordComesFromTheFileAndIsNeverPrinted) {
    // The first line ends in a carriage return and a line feed, and both must go, or the broker
    // would be sent a password with a stray character. The second line must not be read into it.
    const std::string password_file = Write("from-file\r\nsecond line\n", "password");
    HostOptions by_file;
    std::string error;
    ASSERT_TRUE(Line({"--mqtt", "mqtts://b", "--mqtt-username", "gw", "--mqtt-password-file", password_file},
                     by_file, error))
        << error;
    EXPECT_EQ(by_file.mqtt.password, "from-file") << "the first line, without its end";
    // The path of the password file is printed, so the printed options still lead to the password
    // without holding it.
    EXPECT_THAT(ConfigText(by_file), HasSubstr("mqtt-password-file = \"" + password_file + "\"\n"));
    EXPECT_EQ(ConfigText(by_file).find("from-file"), std::string::npos);

    HostOptions in_config;
    // The same key that is refused on the command line is accepted in the configuration file.
    ASSERT_TRUE(Parse("mqtt = \"mqtt://b\"\nmqtt-username = \"gw\"\nmqtt-password = \"in-config\"\n", {}, in_config,
                      error))
        << error;
    EXPECT_EQ(in_config.mqtt.password, "in-config");
    const std::string printed = ConfigText(in_config);
    EXPECT_EQ(printed.find("in-config"), std::string::npos) << printed;
    // A TOML comment stands in for the password, so the printed text stays a valid file, but
    // reading it back gives no password.
    EXPECT_THAT(printed, HasSubstr("# mqtt-password is set, and not shown\n"));
}

}  // namespace
