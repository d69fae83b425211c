// orvo-host facing a hostile unit, gateway or line: answers that do not
// answer the request, answers dripped byte by byte, peers that vanish, a
// bus with another master on it, and settings that are not what they seem.
// Every run must end, within its bounds, with a clear line and no report
// built from a wrong answer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "pseudo_terminal.h"
#include "scripted_peer.h"
#include "tool_commands.h"
#include "row_name.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Bytes = std::vector<std::uint8_t>;

// The right answer to every request but the n-th of a round, which gets
// `wrong` (its MBAP length fixed up) instead, its transaction id moved by
// `shift`, and `trailing` bytes after it that no length counts.
ScriptedPeer::Script WrongAnswerAt(int n, Bytes wrong_pdu, int shift = 0, Bytes trailing = {}) {
    return [n, wrong_pdu, shift, trailing](int fd, const Bytes& request, int index) {
        if (index != n) {
            ScriptedPeer::Send(fd, ScriptedPeer::RightAnswer(request));
            return true;
        }
        Bytes answer;
        answer.reserve(7 + wrong_pdu.size());
        for (std::size_t i = 0; i < 7; ++i) answer.push_back(request[i]);
        for (std::uint8_t byte : wrong_pdu) answer.push_back(byte);
        answer[4] = 0;
        answer[5] = static_cast<std::uint8_t>(wrong_pdu.size() + 1);
        const unsigned transaction = ((request[0] << 8 | request[1]) + shift) & 0xFFFF;
        answer[0] = static_cast<std::uint8_t>(transaction >> 8);
        answer[1] = static_cast<std::uint8_t>(transaction & 0xFF);
        answer.insert(answer.end(), trailing.begin(), trailing.end());
        ScriptedPeer::Send(fd, answer);
        return true;
    };
}

ProcessResult HostOver(const ScriptedPeer& peer, std::vector<std::string> args, int limit = 20) {
    args.insert(args.begin(), {"--tcp", peer.address(), "--timeout", "300"});
    return RunProcess(HostCommand(args), limit);
}

struct WrongAnswerCase {
    const char* what;
    int request;  // which request of the round gets it
    Bytes pdu;
    const char* why;
    int shift = 0;     // of the answer's transaction id
    Bytes trailing;    // sent after it, counted by no length
};

class WrongAnswerTest : public ::testing::TestWithParam<WrongAnswerCase> {};

TEST_P(WrongAnswerTest, FailsTheRoundAndTheNextStartsClean) {
    const WrongAnswerCase& c = GetParam();
    ScriptedPeer peer(WrongAnswerAt(c.request, c.pdu, c.shift, c.trailing));
    const ProcessResult run = HostOver(peer, {"--rounds", "2", "--interval", "0", "--format", "json"});
    EXPECT_EQ(run.exit_status, 1) << c.what << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr(std::string("answer does not match the request: ") + c.why)) << c.what;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << c.what << ": only the clean round reports\n" << run.out;
    const Json::Value report = Parse(lines[0]);
    EXPECT_FLOAT_EQ(report["室内湿度"].asFloat(), 0.1f) << c.what;
    EXPECT_EQ(report["新风阀2"].asString(), "停止") << c.what;
    EXPECT_EQ(report["超高水位保护"].asString(), "正常") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WrongAnswerTest,
    ::testing::Values(
        WrongAnswerCase{"byte count 0 for register 66", 1, {0x03, 0x00}, "byte count 0, 2 expected", 0, {}},
        WrongAnswerCase{"two words for one register", 1, {0x03, 0x04, 0, 1, 0, 2}, "byte count 4, 2 expected", 0, {}},
        WrongAnswerCase{"8 coils for 12", 8, {0x01, 0x01, 0xFF}, "byte count 1, 2 expected", 0, {}},
        WrongAnswerCase{"another function", 1, {0x04, 0x02, 0, 1}, "function 04, FC03 asked", 0, {}},
        WrongAnswerCase{"a length the frame cannot have", 1, {}, "MBAP length 1", 0, {}},
        // Neither the id sent nor one of the last few: not a late answer.
        WrongAnswerCase{"a transaction id 300 behind", 1, {0x03, 0x02, 0, 9}, "transaction", -300, {}},
        WrongAnswerCase{"a transaction id 1000 ahead", 1, {0x03, 0x02, 0, 9}, "transaction", 1000, {}},
        // The line is drained after a wrong answer: the stray bytes after
        // it (a whole frame of another request) are not the next answer.
        WrongAnswerCase{"another function, then a stray frame", 1, {0x04, 0x02, 0, 1}, "function 04, FC03 asked", 0,
                        {0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x00, 0x09}}),
    NamedBy(&WrongAnswerCase::what));

// Over TCP an answer sent twice, or one that comes after its time-out, is
// told by its transaction id: dropped, and the next request still gets its
// own answer.
TEST(HostilePeerTest, AnAnswerSentTwiceIsNotTakenForTheNext) {
    ScriptedPeer peer([](int fd, const Bytes& request, int index) {
        const Bytes answer = ScriptedPeer::RightAnswer(request);
        ScriptedPeer::Send(fd, answer);
        if (index == 9) {  // the phase alarm's answer again, saying "alarm"
            Bytes again = answer;
            again.back() = 1;
            ScriptedPeer::Send(fd, again);
        }
        return true;
    });
    const ProcessResult run = HostOver(peer, {"--rounds", "2", "--interval", "0", "--format", "json"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const std::string& line : lines) EXPECT_EQ(Parse(line)["超高水位保护"].asString(), "正常");
}

TEST(HostilePeerTest, ALateAnswerIsToldByItsTransaction) {
    ScriptedPeer peer([](int fd, const Bytes& request, int index) {
        if (index == 0) return true;  // the first goes unanswered: a time-out
        if (index == 1) {             // then comes late, before the second's answer
            Bytes late = ScriptedPeer::RightAnswer(request);
            late[1] = static_cast<std::uint8_t>(late[1] - 1);
            late.back() = 7;
            ScriptedPeer::Send(fd, late);
        }
        ScriptedPeer::Send(fd, ScriptedPeer::RightAnswer(request));
        return true;
    });
    const ProcessResult run = HostOver(peer, {"--rounds", "2", "--interval", "0", "--format", "json"});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_FLOAT_EQ(Parse(lines[0])["室内温度"].asFloat(), 0.1f);  // not 0.7 from the late answer
}

// --timeout is the deadline of the whole exchange, however slowly the
// answer trickles in.
TEST(HostilePeerTest, ADrippedAnswerEndsAtTheTimeOut) {
    ScriptedPeer peer([](int fd, const Bytes& request, int) {
        Bytes answer = ScriptedPeer::RightAnswer(request);
        answer[5] = 254;  // promises a long frame
        for (std::size_t i = 0; i < 259; ++i) {
            if (!ScriptedPeer::Send(fd, {i < answer.size() ? answer[i] : std::uint8_t{0}})) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        return false;
    });
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult run = HostOver(peer, {"--timeout", "200", "--format", "json"}, 8);
    EXPECT_EQ(run.exit_status, 1) << run.err;  // not -1: it ended on its own
    EXPECT_THAT(run.err, HasSubstr("time-out after 200 ms (check that " + peer.address() + " is the unit's host and port, and --unit)"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST(HostilePeerTest, APeerThatClosesMidRoundIsALostLine) {
    ScriptedPeer peer([](int fd, const Bytes& request, int index) {
        if (index == 3) return false;
        ScriptedPeer::Send(fd, ScriptedPeer::RightAnswer(request));
        return true;
    });
    const ProcessResult run = HostOver(peer, {"--rounds", "3", "--format", "json"}, 10);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("line lost: the line was closed by the other end"));
    EXPECT_EQ(Lines(run.out).size(), 2u) << "the first round fails, the two after the line's return complete";

    const ProcessResult command = HostOver(peer, {"write", "300", "7"}, 10);
    EXPECT_NE(command.exit_status, -1);
}

// Endless polling outlives a gateway that restarts: the line is opened
// again before the next round, and Ctrl-C still ends it with the summary.
TEST(HostilePeerTest, EndlessPollingReopensALostLine) {
    ScriptedPeer peer([](int fd, const Bytes& request, int index) {
        if (index == 2) return false;  // the gateway goes away once
        ScriptedPeer::Send(fd, ScriptedPeer::RightAnswer(request));
        return true;
    });
    BackgroundProcess host(HostCommand({"--tcp", peer.address(), "--timeout", "300", "--rounds",
                                        "0", "--interval", "0.1", "--format", "json"}));
    ASSERT_THAT(host.first_line(), HasSubstr("AlertArray")) << host.Errors();
    EXPECT_EQ(host.Interrupt(), 0) << "a round failed, but the stop was asked for";
    // Exactly: the request that met the closed line, the unit failing for
    // it, the line again, the unit back, and nothing else went wrong.
    std::vector<std::string> said;
    for (const std::string& line : Lines(host.Errors()))
        if (line != "rvSize is 0" && line != "SPModbus get error") said.push_back(line);
    ASSERT_EQ(said.size(), 6u) << host.Errors();
    EXPECT_EQ(said[0], peer.address() + " unit 1 FC03 @140 x1: line lost: the line was closed by the other end");
    EXPECT_EQ(said[1], "unit 1 (dev id 1): failing (1 of 3): FC03 @140 x1: line lost: the line was closed by the other end");
    EXPECT_EQ(said[2], peer.address() + ": line open again");
    EXPECT_THAT(said[3], ::testing::StartsWith("unit 1: online again after "));
    EXPECT_THAT(said[4], HasSubstr("time-outs 0, exceptions 0;"));
    EXPECT_THAT(said[4], ::testing::EndsWith("line lost 1 times"));
    EXPECT_THAT(said[5], ::testing::StartsWith("unit 1 (dev id 1): asked "));
}

// A finite run goes on past a loss it recovers from, and the line is
// opened again once, not at every round after.
TEST(HostilePeerTest, AFiniteRunGoesOnPastARecoveredLoss) {
    ScriptedPeer peer([](int fd, const Bytes& request, int index) {
        if (index == 20) return false;  // the gateway goes away once, mid-run
        ScriptedPeer::Send(fd, ScriptedPeer::RightAnswer(request));
        return true;
    });
    const ProcessResult run = HostOver(peer, {"--rounds", "6", "--interval", "0", "--format", "jsonl"}, 30);
    EXPECT_EQ(run.exit_status, 1) << "a round failed\n" << run.err;
    EXPECT_EQ(Lines(run.out).size(), 6u) << "every round of the run, past the loss\n" << run.out;
    const std::string again = ": line open again";
    ASSERT_NE(run.err.find(again), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(again), run.err.rfind(again)) << "opened again once\n" << run.err;
    int completed = 0;
    for (const std::string& line : Lines(run.out)) completed += Parse(line)["ok"].asBool() ? 1 : 0;
    EXPECT_EQ(completed, 5) << run.out;
}

// SIGINT and SIGTERM end the tool within one time-out, even while it waits
// on a unit that never answers.
TEST(HostilePeerTest, SignalsEndTheToolWhileItWaits) {
    for (int sig : {SIGINT, SIGTERM}) {
        ScriptedPeer peer([](int fd, const Bytes& request, int index) {
            if (index < 14) ScriptedPeer::Send(fd, ScriptedPeer::RightAnswer(request));
            return true;  // after its first round it hears, and never answers
        });
        BackgroundProcess host(HostCommand({"--tcp", peer.address(), "--timeout", "3000",
                                            "--rounds", "0", "--interval", "0", "--format", "json"}));
        ASSERT_THAT(host.first_line(), HasSubstr("AlertArray")) << host.Errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(host.Interrupt(sig), -1) << sig;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000)) << sig;
        EXPECT_THAT(host.Errors(), HasSubstr("rounds started")) << sig;
    }
}

// An RS-485 bus where another master never stops talking: every wait is
// bounded, and the tool ends.
TEST(HostileLineTest, AChatteringBusDoesNotHoldTheHost) {
    PseudoTerminal pty;
    std::string error;
    ASSERT_TRUE(pty.Open(error)) << error;
    std::atomic<bool> stop{false};
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    std::thread chatter([&] {
        const std::uint8_t noise[] = {0x07, 0x03, 0x00, 0x10, 0x00, 0x01, 0x85, 0xAD};
        while (!stop) {
            if (write(pty.master, noise, sizeof noise) < 0) break;
            std::uint8_t scrap[64];
            while (read(pty.master, scrap, sizeof scrap) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const ProcessResult run =
        RunProcess(HostCommand({"--rtu", pty.slave_path, "--timeout", "200", "--format", "json"}), 10);
    stop = true;
    chatter.join();
    pty.Close();
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.out, "");
}

// A serial line that vanishes (a USB adapter pulled): EIO is a lost line,
// not a loop.
TEST(HostileLineTest, AVanishedSerialLineIsALostLine) {
    auto unit = std::make_unique<BackgroundProcess>(SimCommand({"--pty", "--steady", "--late-ms", "800",
                                                                "--fault", "late"}));
    const std::string path = unit->first_line();
    ASSERT_THAT(path, HasSubstr("/dev/")) << unit->Errors();
    std::thread pull([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        unit.reset();  // the line goes while the host waits for an answer
    });
    const ProcessResult run = RunProcess(HostCommand({"--rtu", path, "--timeout", "2000", "--format", "json"}), 10);
    pull.join();
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("line lost"));
}

// Settings that once aborted the tool: each is one line and exit 2.
TEST(HostSettingsTest, HostileSettingsAreRefusedInOneLine) {
    const std::string dir = testing::TempDir();
    const std::string fifo = dir + "/orvo-settings-fifo-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir + "/orvo-settings-large-" + std::to_string(getpid());
    std::ofstream(large) << std::string((1 << 20) + 1, ' ');
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--settings", std::string(2000, '[')}, "--settings is not JSON"},
        {{"--settings", R"({"appSetting":{"b_mode":{"a":1}}})", "pulse", "140800280010"}, "b_mode"},
        {{"--settings", "@/dev/zero"}, "is not a regular file"},
        {{"--settings", "@" + dir}, "is a directory"},
        {{"--settings", "@/nonexistent/settings.json"}, "cannot read settings file"},
        {{"--settings", "@" + fifo}, "is not a regular file"},  // no writer: must not block
        {{"--settings", "@" + large}, "is larger than 1 MiB"},
        {{"--settings", R"({"appSetting":{"b_mode":"4294967297"}})"}, "is not a run mode"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--rtu", "/dev/null"});
        const ProcessResult run = RunProcess(HostCommand(args), 10);
        EXPECT_EQ(run.exit_status, 2) << c.message << "\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    }
    unlink(fifo.c_str());
    unlink(large.c_str());
}

}  // namespace

namespace {

// A mistyped command is refused before the line opens: exit 2, one line
// naming the accepted form, and not one request reaches the unit.
TEST(HostCommandInputTest, MistypedCommandsNeverReachTheLine) {
    ScriptedPeer peer([](int fd, const Bytes& request, int) {
        return ScriptedPeer::Send(fd, ScriptedPeer::RightAnswer(request));
    });
    std::vector<std::string> too_many{"write", "50393"};
    for (int i = 0; i < 124; ++i) too_many.push_back("1");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"set-temp", "abc"}, "set-temp takes degrees with at most one decimal (24 or 24.5), not 'abc'"},
        {{"set-temp", ""}, "set-temp takes degrees with at most one decimal"},
        {{"set-temp", "24.55"}, "with at most one decimal"},
        {{"set-humi", "5e1"}, "set-humi takes percent with at most one decimal"},
        {{"set-temp", "999999"}, "with at most one decimal"},
        {{"set-temp", "26x"}, "with at most one decimal"},
        {{"set-temp", "36"}, "set-temp takes 5 to 35 °C on unit 1"},
        {{"write", "1", "65536"}, "values from 0 to 65535"},
        {{"write", "65536", "1"}, "an address from 0 to 65535"},
        {too_many, "wrong number of arguments for write"},
        {{"--settings", R"({"appSetting":{"b_mode":"2"}})", "pulse", "601500201001"},
         "signal id of run mode 2"},
        {{"pulse", "nonsense"}, "signal id of run mode 1"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = HostOver(peer, c.args, 10);
        EXPECT_EQ(run.exit_status, 2) << c.message << "\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_THAT(run.err, HasSubstr("; try 'orvo-host --help'\n"));
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(peer.requests(), 0) << "nothing was sent";
}

}  // namespace
