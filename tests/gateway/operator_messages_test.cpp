// What orvo-host tells an operator when something around it goes wrong: a
// broker that refuses, a history on a read-only file system, a port in
// use, output that cannot be written, a value that is refused, a line that
// stays down, a secret others may read. (The advice for a serial device
// the user may not open is the field tool's test.) Each says what and why, once, on lines of their own; the
// exit status says whether the run did what it was asked.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background_sim.h"
#include "child_process.h"
#include "free_port.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Every line of `err` is whole: one message each, none run into another
// (or there is none).
void ExpectWholeLines(const std::string& err) {
    if (err.empty()) return;
    EXPECT_EQ(err.back(), '\n') << err;
    for (const std::string& line : Lines(err)) {
        EXPECT_FALSE(line.empty()) << err;
        EXPECT_EQ(line.find("orvo-host: ", 1), std::string::npos) << "two messages on one line: " << line;
    }
}

// The first two numbers after `marker` in `text`.
std::vector<long> NumbersAfter(const std::string& text, const std::string& marker) {
    std::vector<long> numbers;
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) return numbers;
    const char* p = text.c_str() + at + marker.size();
    while (*p != '\0' && *p != '\n' && numbers.size() < 2) {
        if (*p >= '0' && *p <= '9') {
            char* end = nullptr;
            numbers.push_back(std::strtol(p, &end, 10));
            p = end;
        } else {
            ++p;
        }
    }
    return numbers;
}

std::vector<std::string> Shell(const std::string& script, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"bash", "-c", script});
    return argv;
}

// One message row: orvo-host run as given, its exit status, and what its
// standard error must say, once, and must not say.
struct MessageCase {
    const char* what;
    std::function<std::vector<std::string>(const std::string& dir)> argv;
    int exit_status;
    std::vector<std::string> says;  // each exactly once
    std::vector<std::string> never;
    bool needs_root = false;  // and a mount namespace of its own, where a chroot has none
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.what; }

class OperatorMessageTest : public ::testing::TestWithParam<MessageCase> {
protected:
    void SetUp() override {
        dir = testing::TempDir() + "orvo-messages-" + std::to_string(getpid());
        RunProcess({"rm", "-rf", dir});
        RunProcess({"mkdir", "-p", dir});
    }
    void TearDown() override { RunProcess({"rm", "-rf", dir}); }
    std::string dir;
};

TEST_P(OperatorMessageTest, SaysWhatAndWhyOnce) {
    const MessageCase& c = GetParam();
    if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root";
    if (c.needs_root && RunProcess({"unshare", "-m", "true"}).exit_status != 0)
        GTEST_SKIP() << "no mount namespace here (a chroot whose root is no mount point)";
    const ProcessResult run = RunProcess(c.argv(dir), 60);
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what << "\n" << run.err;
    for (const std::string& says : c.says) EXPECT_EQ(Occurrences(run.err, says), 1) << c.what << ": " << says << "\n" << run.err;
    for (const std::string& never : c.never) EXPECT_THAT(run.err, Not(HasSubstr(never))) << c.what;
    ExpectWholeLines(run.err);
}

std::vector<std::string> Simulated(std::vector<std::string> args) {
    args.insert(args.begin(), "--simulate");
    return HostCommand(args);
}

const int kRefusingPort = FreeLoopbackPort();

// orvo-host printing its options with the MQTT password from a file of
// that `mode`.
std::vector<std::string> WithPasswordFile(const std::string& dir, const std::string& mode) {
    const std::string file = dir + "/pw";
    return Shell("printf 's3cret\\n' > " + file + " && chmod " + mode + " " + file + " && exec \"$0\" \"$@\"",
                 HostCommand({"--rtu", "/dev/ttyS0", "--mqtt", "mqtt://127.0.0.1:1883", "--mqtt-username", "gw",
                              "--mqtt-password-file", file, "--print-config"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OperatorMessageTest,
    ::testing::Values(
        MessageCase{"a broker that refuses the connection",
                    [](const std::string&) {
                        // The signal to orvo-host alone, as Ctrl-C to its
                        // process would be: its simulated unit stops with it.
                        return Shell("exec timeout --foreground --preserve-status -s INT 4 \"$0\" \"$@\"",
                                     Simulated({"--rounds", "0", "--interval", "0.2", "--format", "none", "--mqtt",
                                                "mqtt://127.0.0.1:" + std::to_string(kRefusingPort)}));
                    },
                    0,
                    {"mqtt: cannot connect to 127.0.0.1:" + std::to_string(kRefusingPort) + ": Connection refused"},
                    {}},
        MessageCase{"a history on a read-only file system",
                    [](const std::string& dir) {
                        return Shell("exec unshare -m sh -c 'mount -t tmpfs -o ro none \"$0\" && exec \"$@\"' " + dir +
                                         " \"$0\" \"$@\"",
                                     Simulated({"--history", dir + "/h.db"}));
                    },
                    2, {"read-only file system"}, {"unable to open database file"}, true},
        MessageCase{"the report to a full disk",
                    [](const std::string&) {
                        return Shell("exec \"$0\" \"$@\" > /dev/full", Simulated({"--rounds", "3", "--format", "jsonl"}));
                    },
                    1, {"orvo-host: cannot write the report to standard output: No space left on device"},
                    {"rounds started"}},
        MessageCase{"one report to a full disk",
                    [](const std::string&) { return Shell("exec \"$0\" \"$@\" > /dev/full", Simulated({"report"})); },
                    1, {"cannot write the report to standard output: No space left on device"}, {}},
        MessageCase{"a command's result to a full disk",
                    [](const std::string&) {
                        return Shell("exec \"$0\" \"$@\" > /dev/full", Simulated({"set-temp", "24"}));
                    },
                    1, {"cannot write the result to standard output: No space left on device"}, {}},
        MessageCase{"the report to a file at its size limit",
                    [](const std::string& dir) {
                        return Shell("ulimit -S -f 1; exec \"$0\" \"$@\" > " + dir + "/out.jsonl",
                                     Simulated({"--rounds", "4", "--interval", "0", "--format", "jsonl"}));
                    },
                    1, {"cannot write the report to standard output: File too large"}, {}},
        MessageCase{"a reader that goes away is no error",
                    [](const std::string&) {
                        return Shell("set -o pipefail; \"$0\" \"$@\" | head -c 1 > /dev/null",
                                     Simulated({"--rounds", "3", "--interval", "0.2", "--format", "jsonl"}));
                    },
                    0, {}, {"cannot write"}},
        MessageCase{"a rate a serial port does not open at",
                    [](const std::string&) { return HostCommand({"--rtu", "/dev/null", "-b", "96000"}); }, 2,
                    {"orvo-host: --baud 96000: takes one of 110, "}, {}},
        MessageCase{"a password file every user may read",
                    [](const std::string& dir) { return WithPasswordFile(dir, "644"); }, 0, {"holds the MQTT password and every user may read it (mode 0644)"}, {"s3cret"}},
        MessageCase{"a password file of its owner's alone",
                    [](const std::string& dir) { return WithPasswordFile(dir, "600"); }, 0, {}, {"may read it", "s3cret"}},
        MessageCase{"a configuration with the password that every user may read",
                    [](const std::string& dir) {
                        return Shell("printf 'rtu = \"/dev/ttyS0\"\\nmqtt = \"mqtt://127.0.0.1:1883\"\\nmqtt-username = \"gw\"\\nmqtt-password = \"s3cret\"\\n' > " +
                                         dir + "/c.toml && chmod 644 " + dir + "/c.toml && exec \"$0\" \"$@\"",
                                     HostCommand({"--config", dir + "/c.toml", "--print-config"}));
                    },
                    0, {"holds mqtt-password and every user may read it"}, {"s3cret"}},
        MessageCase{"a configuration TOML cannot hold",
                    [](const std::string&) { return HostCommand({"--rtu", "/dev/tty\xff", "--print-config"}); }, 2,
                    {"--print-config: an option holds bytes that are not UTF-8 text"}, {}},
        MessageCase{"a history at the file-size limit",
                    [](const std::string& dir) {
                        return Shell("set -o pipefail; \"$0\" \"$@\" --rounds 1 > /dev/null && "
                                     "{ ulimit -S -f 33; exec \"$0\" \"$@\" --rounds 30; } | cat > /dev/null",
                                     Simulated({"--history", dir + "/h.db", "--interval", "0", "--commit-interval", "0",
                                                "--format", "jsonl"}));
                    },
                    1, {}, {}}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// A port already taken: the cause is named.
TEST(OperatorMessageTest, APortInUseIsNamedAsSuch) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int port = FreeLoopbackPort();
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    const ProcessResult run = RunProcess(Simulated({"--http", std::to_string(port), "--rounds", "1"}), 30);
    close(fd);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_THAT(run.err, HasSubstr("--http: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                   ": the address is in use"));
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
}

// A line that goes down and stays down is said once, not at every round;
// the summary's unit rounds are those the units were asked, the rounds
// without the line included.
TEST(OperatorMessageTest, ALineThatStaysDownIsSaidOnceAndCounted) {
    std::unique_ptr<BackgroundProcess> sim;
    const std::vector<std::string> line = StartSimulatedLine(SimulatedLineKind::Tcp, {"--steady"}, sim);
    ASSERT_FALSE(line.empty()) << sim->Errors();
    std::vector<std::string> args = line;
    for (const char* a : {"--rounds", "0", "--interval", "0.1", "--timeout", "200", "--offline-after", "1000",
                          "--format", "none"})
        args.push_back(a);
    std::vector<std::string> argv = HostCommand(args);
    argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\""});
    BackgroundProcess host(argv);
    ASSERT_EQ(host.first_line(), "started");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sim.reset();  // the unit's gateway goes away, and stays away
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Occurrences(host.Errors(), "trying again") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a dozen rounds without the line
    EXPECT_EQ(host.Interrupt(), 0);
    const std::string err = host.Errors();
    EXPECT_EQ(Occurrences(err, "trying again"), 1) << err;
    // "completed C of A unit rounds", and the unit's "asked A rounds, completed C"
    const std::vector<long> summary = NumbersAfter(err, ", completed ");
    const std::vector<long> unit = NumbersAfter(err, "): asked ");
    ASSERT_EQ(summary.size(), 2u) << err;
    ASSERT_GE(unit.size(), 2u) << err;
    EXPECT_EQ(summary[1], unit[0]) << "the rounds asked add up\n" << err;
    EXPECT_EQ(summary[0], unit[1]) << "and so do the completed ones\n" << err;
}

// The history the example configuration names is in the directory the
// service's unit has systemd make: nobody has to make it by hand.
TEST(OperatorMessageTest, TheExampleHistoryIsInTheServicesStateDirectory) {
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string unit = read(ORVO_SOURCE_DIR "/packaging/orvo-host@.service");
    const std::string example = read(ORVO_SOURCE_DIR "/packaging/orvo-host.toml");
    EXPECT_THAT(unit, HasSubstr("\nStateDirectory=orvo-host\n"));
    EXPECT_THAT(example, HasSubstr("\nhistory = \"/var/lib/orvo-host/"));
}

}  // namespace
