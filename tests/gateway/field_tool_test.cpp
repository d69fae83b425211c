// orvo-host as a technician meets it in the field: lines that cannot open
// say why in the terms one acts on, an IPv6 gateway is reached in the form
// orvo-sim prints, the frame gap does not eat into the unit's time to
// answer, and a line slower than --interval says so.
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "child_process.h"
#include "pseudo_terminal.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;

struct OpenFailureCase {
    std::vector<std::string> args;
    const char* says;
};

class LineOpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(LineOpenFailureTest, SaysWhyInOneLine) {
    const ProcessResult run = RunProcess(HostCommand(GetParam().args), 20);
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr(GetParam().says));
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineOpenFailureTest,
    ::testing::Values(OpenFailureCase{{"--rtu", "/dev/null"}, "cannot open /dev/null: not a serial port"},
                      OpenFailureCase{{"--tcp", "no-such-host.invalid:502"}, "cannot resolve no-such-host.invalid"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A serial device the user may not open: the advice fits who runs it, a
// person or a service whose user systemd makes at each start.
TEST(FieldToolTest, PermissionDeniedAdvisesWhoRunsIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to open as another user";
    PseudoTerminal pty;
    std::string error;
    ASSERT_TRUE(pty.Open(error)) << error;
    const std::string copies = testing::TempDir() + "orvo-nobody-" + std::to_string(getpid());
    const struct {
        const char* environment;
        const char* says;
        const char* never;
    } cases[] = {
        {"INVOCATION_ID=", "sudo usermod -aG dialout $USER", "SupplementaryGroups="},
        {"INVOCATION_ID=0123456789abcdef0123456789abcdef", "SupplementaryGroups=", "usermod"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = AsNobody(HostCommand({"--rtu", pty.slave_path}), copies);
        argv.insert(argv.begin() + 5, c.environment);  // among setpriv's env's variables
        const ProcessResult run = RunProcess(argv, 20);
        EXPECT_EQ(run.exit_status, 2) << run.err;
        EXPECT_THAT(run.err, HasSubstr("cannot open " + pty.slave_path + ": Permission denied (")) << c.environment;
        EXPECT_THAT(run.err, HasSubstr(c.says)) << c.environment;
        EXPECT_THAT(run.err, Not(HasSubstr(c.never))) << c.environment;
    }
    pty.Close();
    RunProcess({"rm", "-rf", copies});
}

TEST(FieldToolTest, AnIPv6UnitInTheFormTheSimulatorPrints) {
    BackgroundProcess unit(SimCommand({"--tcp", "[::1]:0", "--steady"}));
    const std::string& ready = unit.first_line();
    if (ready.find("listening on [::1]:") == std::string::npos)
        GTEST_SKIP() << "no IPv6 loopback here: " << ready << unit.Errors();
    const std::string address = ready.substr(ready.find('['));
    const ProcessResult run = RunProcess(HostCommand({"--tcp", address, "--format", "json"}), 20);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(Parse(run.out)["室内温度"].asDouble(), 23.5);
}

// The driver's own lines ("rvSize is 0") are dropped before they are
// formatted: twenty rounds make no write to the standard output the driver
// writes them to, and -v still shows them on standard error.
TEST(FieldToolTest, TheDriversLinesCostNoWriteARound) {
    if (RunProcess({"strace", "-o", "/dev/null", "true"}).exit_status != 0)
        GTEST_SKIP() << "no strace, or no ptrace, here";
    BackgroundProcess unit(SimCommand({"--tcp", "127.0.0.1:0", "--steady"}));
    const std::string& ready = unit.first_line();
    ASSERT_THAT(ready, HasSubstr("127.0.0.1:")) << unit.Errors();
    const std::string address = ready.substr(ready.find("127.0.0.1:"));
    const std::string trace = testing::TempDir() + "orvo-writes-" + std::to_string(getpid());
    std::vector<std::string> argv = HostCommand({"--tcp", address, "--rounds", "20", "--interval", "0", "--format", "none"});
    // LeakSanitizer cannot check under ptrace: a sanitized build leaves the
    // leak check to the other rows.
    argv.insert(argv.begin(), {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-e", "trace=write,sendto,send",
                               "-o", trace});
    ASSERT_EQ(RunProcess(argv, 60).exit_status, 0);
    std::ifstream in(trace);
    int to_stdout = 0, sent = 0;
    for (std::string line; std::getline(in, line);) {
        sent += line.find("send") != std::string::npos || line.find("write(") != std::string::npos ? 1 : 0;
        to_stdout += line.find("write(1,") != std::string::npos ? 1 : 0;
    }
    unlink(trace.c_str());
    EXPECT_GE(sent, 20) << "strace saw the requests";
    EXPECT_EQ(to_stdout, 0) << "a write a round for lines nobody reads";
    const ProcessResult shown = RunProcess(HostCommand({"--tcp", address, "--rounds", "2", "--interval", "0",
                                                        "--format", "none", "-v"}));
    EXPECT_THAT(shown.err, HasSubstr("rvSize is 0")) << "-v shows them as before";
}

// A unit that answers in 500 ms, behind a 600 ms frame gap: the time-out
// of 1000 ms runs from the request's last byte, so the answer is in time.
TEST(FieldToolTest, TheFrameGapDoesNotEatIntoTheTimeOut) {
    BackgroundProcess unit(SimCommand({"--pty", "--steady", "--fault", "late", "--late-ms", "500"}));
    ASSERT_THAT(unit.first_line(), HasSubstr("/dev/")) << unit.Errors();
    const ProcessResult run = RunProcess(
        HostCommand({"--rtu", unit.first_line(), "--frame-gap", "600", "--timeout", "1000", "set-temp", "24"}), 30);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"code\":310,\"result\":0,\"outcome\":1}\n");
}

// Each round takes at least the unit's 14 turnarounds of 5 ms: longer than
// an interval of 20 ms, which the tool says with the figure.
TEST(FieldToolTest, RoundsLongerThanTheIntervalAreSaid) {
    const ProcessResult slow =
        RunProcess(HostCommand({"--simulate", "--rounds", "3", "--interval", "0.02", "--format", "jsonl"}), 30);
    ASSERT_EQ(slow.exit_status, 0) << slow.err;
    EXPECT_THAT(slow.err, HasSubstr("longer than --interval 0.02 s: rounds follow each other with no pause"));
    const ProcessResult fine =
        RunProcess(HostCommand({"--simulate", "--rounds", "1", "--interval", "30", "--format", "jsonl"}), 30);
    ASSERT_EQ(fine.exit_status, 0) << fine.err;
    EXPECT_THAT(fine.err, ::testing::Not(HasSubstr("longer than --interval")));
}

}  // namespace
