// The one table of orvo-host's options against what tells a user of them:
// --help, the man pages, and --print-config, which must print back every
// key a file may hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config_text.h"
#include "config/host_options.h"
#include "config/option_table.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be opened gives an empty string, not an error, so callers that need the text
// must check for that themselves.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the page from the source tree. A missing page comes back empty, which is why the tests
// assert that it is not before they search it.
std::string ManPage(const char* name) { return ReadAll(std::string(ORVO_SOURCE_DIR) + "/packaging/man/" + name); }

// An option as roff writes it: \- for each hyphen.
std::string Roff(const std::string& text) {
    // For example, "--keep-days" becomes "\-\-keep\-days"; a page that writes the name with bare
    // hyphens does not match.
    std::string out;
    for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// Goes from the table to the texts; TheHelpOffersNoOptionTheTableLacks goes the other way for the
// help, so an option added or dropped in one place alone shows up.
TEST(OptionTableTest, EveryOptionIsInTheHelpAndTheManPage) {
    const std::string help = HostUsage();
    const std::string page = ManPage("orvo-host.1");
    ASSERT_FALSE(page.empty());
    for (const HostOption& option : HostOptionTable()) {
        const std::string name = std::string("--") + option.name;
        // The space after the name in the negative check ends it: without it, a key such as
        // mqtt-password would be found inside "--mqtt-password-file" and fail wrongly.
        if (option.on_command_line()) EXPECT_THAT(help, HasSubstr(name)) << "--help";
        else EXPECT_THAT(help, Not(HasSubstr(name + " "))) << "--help offers a file's key only";
        // Checked for a file's key too, since this page has to name everything in the table,
        // whether or not the command line takes it.
        EXPECT_THAT(page, HasSubstr(Roff(name))) << "orvo-host.1";
    }
}

// The long options a text names: "--" and the letters, digits and hyphens
// after it.
std::set<std::string> LongOptionsIn(const std::string& text) {
    std::set<std::string> names;
    // In "--keep-days N" the hyphens are at 0 and the scan stops at the space, at 11, so substr(2,
    // 9) yields "keep-days". An option named several times is in the set once.
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        std::size_t end = at + 2;
        // The casts matter: islower and isdigit are undefined for a negative char, which a byte
        // outside ASCII can be.
        while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) != 0 ||
                                     std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '-'))
            ++end;
        // A name has to start with a lower-case letter, so a bare "--" or a row of hyphens gives
        // nothing.
        if (end > at + 2 && std::islower(static_cast<unsigned char>(text[at + 2])) != 0)
            names.insert(text.substr(at + 2, end - at - 2));
    }
    return names;
}

TEST(OptionTableTest, TheHelpOffersNoOptionTheTableLacks) {
    for (const std::string& name : LongOptionsIn(HostUsage())) {
        if (name == "opt") continue;  // the help's own placeholder, "--opt VALUE"
        EXPECT_NE(FindHostOption(name), nullptr) << "--help names --" << name;
    }
}

// Whether a line of the page begins ".B KEY" or ".BR KEY", its hyphens
// written \- or -.
bool PageNamesKey(const std::string& page, const std::string& key) {
    // Compares the whole first word after the macro, not a part of it: ".B http-users" does not
    // count as naming the key "http".
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        for (const char* macro : {".B ", ".BR "}) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test. The space in each macro keeps ".B " from matching a ".BR" line.
            if (line.rfind(macro, 0) != 0) continue;
            std::string word = line.substr(std::string(macro).size());
            // With no space left in the line, find gives npos and substr keeps the whole word.
            word = word.substr(0, word.find(' '));
            std::string plain;
            // Drops a backslash only when a hyphen follows; the hyphen itself is added on the next
            // turn, so "mqtt\-ca" becomes "mqtt-ca".
            for (std::size_t i = 0; i < word.size(); ++i)
                if (!(word[i] == '\\' && i + 1 < word.size() && word[i + 1] == '-')) plain += word[i];
            if (plain == key) return true;
        }
    }
    return false;
}

TEST(OptionTableTest, EveryKeyOfTheFileIsInItsManPage) {
    const std::string page = ManPage("orvo-host.toml.5");
    ASSERT_FALSE(page.empty());
    for (const HostOption& option : HostOptionTable()) {
        // Options that only the command line takes are no keys of the file, and its page need not
        // name them.
        if (!option.in_file()) continue;
        EXPECT_TRUE(PageNamesKey(page, option.name)) << "orvo-host.toml.5 lacks the key " << option.name;
    }
}

// A key alone in a file, what else the run needs for it, and the line
// --print-config gives for it (the key and its value, unless it prints as
// another).
struct PrintedKey {
    // The TOML text to the right of the equals sign, so a string carries its own quotes inside the
    // C++ literal.
    const char* value;
    // Whole "key = value" lines, separated by \n when there are several; they go into the file
    // before the key under test.
    std::string needs;                  // other keys it is given with
    std::vector<std::string> command;   // the command after the options
    // One complete line of the output, without its line end.
    const char* printed;
};

// Every key of the file, each printed back. A new key gets a row here, or
// the test says which it lacks.
const std::map<std::string, PrintedKey>& PrintedKeys() {
    // Most rows print as they were given. Those that differ are the point of the column: dev-id
    // comes back as dev_id, verbose as log-level = "debug", the number 1502 for modbus-server as a
    // string, and settings with its inner quotes escaped. "@FILE" stands for the password file
    // that the fixture makes.
    static const std::map<std::string, PrintedKey> kKeys = {
        {"simulate", {"true", "", {}, "simulate = true"}},
        {"rtu", {"\"/dev/ttyS3\"", "", {}, "rtu = \"/dev/ttyS3\""}},
        {"tcp", {"\"10.0.0.5:1502\"", "", {}, "tcp = \"10.0.0.5:1502\""}},
        {"rtu-tcp", {"\"10.0.0.6:4001\"", "", {}, "rtu-tcp = \"10.0.0.6:4001\""}},
        {"baud", {"19200", "", {}, "baud = 19200"}},
        {"parity", {"\"E\"", "", {}, "parity = \"E\""}},
        {"data-bits", {"7", "", {}, "data-bits = 7"}},
        {"stop-bits", {"2", "", {}, "stop-bits = 2"}},
        {"rs485", {"true", "", {}, "rs485 = true"}},
        {"frame-gap", {"4.5", "", {}, "frame-gap = 4.5"}},
        {"timeout", {"250", "", {}, "timeout = 250"}},
        {"dev-id", {"42", "", {}, "dev_id = 42"}},
        {"settings", {"'{\"appSetting\":{\"b_mode\":\"2\"}}'", "", {}, "settings = \"{\\\"appSetting\\\":{\\\"b_mode\\\":\\\"2\\\"}}\""}},
        {"plugin", {"\"/opt/orvo/p.so\"", "", {}, "plugin = \"/opt/orvo/p.so\""}},
        {"rounds", {"7", "", {}, "rounds = 7"}},
        {"interval", {"2.5", "", {}, "interval = 2.5"}},
        {"offline-after", {"5", "", {}, "offline-after = 5"}},
        {"retry-max", {"60", "", {}, "retry-max = 60"}},
        {"watchdog-grace", {"33", "", {}, "watchdog-grace = 33"}},
        {"history", {"\"/var/h.db\"", "", {}, "history = \"/var/h.db\""}},
        {"keep-days", {"30", "", {}, "keep-days = 30"}},
        {"commit-interval", {"5", "", {}, "commit-interval = 5"}},
        {"check-history", {"true", "", {}, "check-history = true"}},
        {"format", {"\"jsonl\"", "", {}, "format = \"jsonl\""}},
        {"log-level", {"\"warning\"", "", {}, "log-level = \"warning\""}},
        {"verbose", {"true", "", {}, "log-level = \"debug\""}},
        {"since", {"\"2027-01-01T00:00:00Z\"", "history = \"/var/h.db\"", {"history"}, "since = \"2027-01-01T00:00:00Z\""}},
        {"until", {"\"2027-01-02T00:00:00Z\"", "history = \"/var/h.db\"", {"history"}, "until = \"2027-01-02T00:00:00Z\""}},
        {"events", {"true", "history = \"/var/h.db\"", {"history"}, "events = true"}},
        {"mqtt", {"\"mqtt://127.0.0.1:1883\"", "", {}, "mqtt = \"mqtt://127.0.0.1:1883\""}},
        {"mqtt-client-id", {"\"gw-7\"", "mqtt = \"mqtt://b:1883\"", {}, "mqtt-client-id = \"gw-7\""}},
        {"mqtt-ca", {"\"/etc/ca.pem\"", "mqtt = \"mqtts://b:8883\"", {}, "mqtt-ca = \"/etc/ca.pem\""}},
        {"mqtt-insecure", {"true", "mqtt = \"mqtts://b:8883\"", {}, "mqtt-insecure = true"}},
        {"mqtt-username", {"\"gw\"", "mqtt = \"mqtt://b:1883\"", {}, "mqtt-username = \"gw\""}},
        // The password itself is never printed.
        {"mqtt-password", {"\"s3cret\"", "mqtt = \"mqtt://b:1883\"\nmqtt-username = \"gw\"", {},
                           "# mqtt-password is set, and not shown"}},
        {"mqtt-password-file", {"\"@FILE\"", "mqtt = \"mqtt://b:1883\"\nmqtt-username = \"gw\"", {},
                                "mqtt-password-file = \"@FILE\""}},
        {"mqtt-prefix", {"\"site/a\"", "mqtt = \"mqtt://b:1883\"", {}, "mqtt-prefix = \"site/a\""}},
        {"mqtt-gateway", {"\"roof\"", "mqtt = \"mqtt://b:1883\"", {}, "mqtt-gateway = \"roof\""}},
        {"mqtt-discovery-prefix", {"\"none\"", "mqtt = \"mqtt://b:1883\"", {}, "mqtt-discovery-prefix = \"none\""}},
        {"mqtt-commands", {"\"off\"", "mqtt = \"mqtt://b:1883\"", {}, "mqtt-commands = \"off\""}},
        {"mqtt-protocol", {"\"5\"", "mqtt = \"mqtt://b:1883\"", {}, "mqtt-protocol = \"5\""}},
        {"mqtt-records", {"true", "mqtt = \"mqtt://b:1883\"", {}, "mqtt-records = true"}},
        {"mqtt-replay-rate", {"50", "mqtt = \"mqtt://b:1883\"\nmqtt-records = true", {}, "mqtt-replay-rate = 50"}},
        {"mqtt-outbox-max", {"1000", "mqtt = \"mqtt://b:1883\"\nmqtt-records = true", {}, "mqtt-outbox-max = 1000"}},
        {"http", {"\"127.0.0.1:8080\"", "", {}, "http = \"127.0.0.1:8080\""}},
        {"http-users", {"\"/etc/orvo-host/users\"", "http = 8080", {}, "http-users = \"/etc/orvo-host/users\""}},
        {"http-token-file", {"\"/etc/orvo-host/token\"", "http = 8080\nhttp-users = \"/etc/u\"", {},
                             "http-token-file = \"/etc/orvo-host/token\""}},
        {"http-session-idle", {"600", "http = 8080", {}, "http-session-idle = 600"}},
        {"http-open", {"true", "http = \"0.0.0.0:8080\"", {}, "http-open = true"}},
        {"http-cert", {"\"/etc/c.pem\"", "http = 8080\nhttp-key = \"/etc/k.pem\"", {}, "http-cert = \"/etc/c.pem\""}},
        {"http-key", {"\"/etc/k.pem\"", "http = 8080\nhttp-cert = \"/etc/c.pem\"", {}, "http-key = \"/etc/k.pem\""}},
        {"control-socket", {"\"/run/o.sock\"", "", {}, "control-socket = \"/run/o.sock\""}},
        {"modbus-server", {"1502", "", {}, "modbus-server = \"1502\""}},
        {"modbus-server-timeout", {"1.5", "modbus-server = 1502", {}, "modbus-server-timeout = 1.5"}},
        {"modbus-server-writes", {"true", "modbus-server = 1502", {}, "modbus-server-writes = true"}},
    };
    // The same map at each call, so an iterator from one call may be compared with end() from
    // another.
    return kKeys;
}

// Runs the option parser and ConfigText in the test's own process, on a configuration file in a
// temporary directory that each test gets for itself.
class PrintConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the X's.
        char pattern[] = "/tmp/orvo-options-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        password_file_ = dir_ + "/password";
        // The unnamed stream closes at the end of the statement, so the password is on disk before
        // anything reads the file.
        std::ofstream(password_file_) << "s3cret\n";
        chmod(password_file_.c_str(), 0600);
    }
    void TearDown() override {
        // The files go first, as rmdir removes only an empty directory. Removing a host.toml that
        // was never written merely fails, and the result is ignored.
        std::remove((dir_ + "/host.toml").c_str());
        std::remove(password_file_.c_str());
        rmdir(dir_.c_str());
    }
    // Puts the real path in place of the first "@FILE"; other text comes back unchanged. The test
    // applies it to both the input and the expected line, so the two agree on a path that is known
    // only at run time.
    std::string WithFile(std::string text) const {
        const std::size_t at = text.find("@FILE");
        if (at != std::string::npos) text.replace(at, 5, password_file_);
        return text;
    }
    // The configuration printed back from a file of `text`.
    std::string Printed(const std::string& text, const std::vector<std::string>& command, std::string& error) {
        // On a refused configuration the result is empty and `error` holds the reason, so the
        // caller looks at `error` first.
        const std::string path = dir_ + "/host.toml";
        // Opening truncates the file, so nothing of the previous key's configuration is left for
        // this one.
        std::ofstream(path) << text;
        chmod(path.c_str(), 0600);
        std::vector<std::string> words = {"orvo-host", "--config", path};
        words.insert(words.end(), command.begin(), command.end());
        std::vector<char*> argv;
        // argv points into the strings of `words`, hence the loop by reference; `words` must not
        // change from here until parsing is over.
        for (std::string& word : words) argv.push_back(word.data());
        // Fresh options for each call, so a value set by one key cannot show up in the output for
        // the next.
        HostOptions options;
        if (!ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error)) return "";
        return ConfigText(options);
    }

    std::string dir_, password_file_;
};

TEST_F(PrintConfigTest, EveryKeyOfTheFileIsPrintedBack) {
    // Starts with every row's key and loses each one the table has; what remains at the end are
    // rows for keys that no longer exist.
    std::set<std::string> rows;
    for (const auto& [key, row] : PrintedKeys()) rows.insert(key);
    for (const HostOption& option : HostOptionTable()) {
        if (!option.in_file()) continue;
        const auto row = PrintedKeys().find(option.name);
        // Reports and goes on instead of stopping, so one run names all the keys that have no row.
        if (row == PrintedKeys().end()) {
            ADD_FAILURE() << "no row for the key " << option.name << ": how does --print-config give it?";
            continue;
        }
        rows.erase(option.name);
        const PrintedKey& given = row->second;
        std::string error;
        // For since, the file reads history = "/var/h.db" and then the since line. An empty
        // `needs` just leaves a blank first line.
        const std::string text =
            WithFile(given.needs + "\n" + option.name + " = " + given.value + "\n");
        const std::string printed = Printed(text, given.command, error);
        ASSERT_TRUE(error.empty()) << option.name << ": " << error;
        // The line ends on both sides demand a whole line: otherwise "interval = 2.5" would also
        // be found in "commit-interval = 2.5", and "baud = 19200" in "baud = 192000".
        EXPECT_THAT(printed, HasSubstr("\n" + WithFile(given.printed) + "\n")) << option.name;
    }
    // The streamed part is evaluated only when the check fails, that is when the set has a first
    // element to name.
    EXPECT_TRUE(rows.empty()) << "rows for keys the table lacks: " << *rows.begin();
}

TEST(OptionTableTest, EachOptionIsListedOnceByNameAndId) {
    std::set<std::string> names;
    std::set<int> ids;
    for (const HostOption& option : HostOptionTable()) {
        // insert gives false in `second` for a value already there, so the message names the later
        // of two options that share a name or an id.
        EXPECT_TRUE(names.insert(option.name).second) << option.name;
        EXPECT_TRUE(ids.insert(option.id).second) << option.name;
    }
}

}  // namespace
