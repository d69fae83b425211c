// Modbus RTU frames with pauses inside them, and noise before them, as a
// USB-RS485 adapter's latency timer or a loaded gateway makes them: the
// simulated unit answers a request split by a pause (unless it is asked to
// frame strictly), and the host takes an answer behind noise and a silence.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "modbus_frame.h"
#include "pseudo_terminal.h"
#include "pty_peer.h"
#include "rtu_framer.h"
#include "scripted_peer.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Whatever comes on `fd` until `wait` has passed with nothing more.
Bytes ReadUntilQuiet(int fd, std::chrono::milliseconds first, std::chrono::milliseconds quiet) {
    Bytes got;
    for (auto wait = first;; wait = quiet) {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(wait.count())) <= 0) return got;
        std::uint8_t bytes[256];
        const ssize_t n = read(fd, bytes, sizeof bytes);
        if (n <= 0) return got;
        got.insert(got.end(), bytes, bytes + n);
    }
}

void Write(int fd, const Bytes& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct SplitRequestCase {
    const char* what;
    std::vector<std::string> sim_options;
    int pause_ms;  // between the request's fourth and fifth bytes; 0: none
    bool answered;
};

class SimulatorFramingTest : public ::testing::TestWithParam<SplitRequestCase> {};

TEST_P(SimulatorFramingTest, AnswersAsItsFramingSays) {
    const SplitRequestCase& c = GetParam();
    std::vector<std::string> args{"--pty", "--steady"};
    args.insert(args.end(), c.sim_options.begin(), c.sim_options.end());
    BackgroundProcess unit(SimCommand(args));
    ASSERT_THAT(unit.first_line(), HasSubstr("/dev/")) << unit.Errors();
    const int line = open(unit.first_line().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(line, &mode), 0);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(line, TCSANOW, &mode), 0);

    const Bytes request = modbus_frame::RtuFrame(1, {0x03, 0x00, 0x50, 0x00, 0x01});  // indoor temperature
    const Bytes answer = modbus_frame::RtuFrame(1, {0x03, 0x02, 0x00, 0xEB});
    auto send_request = [&] {
        if (c.pause_ms > 0) {
            Write(line, Bytes(request.begin(), request.begin() + 4));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
            Write(line, Bytes(request.begin() + 4, request.end()));
        } else {
            Write(line, request);
        }
    };
    if (c.answered) {
        // An answer comes within seconds even on a loaded machine.
        send_request();
        EXPECT_EQ(ReadUntilQuiet(line, std::chrono::milliseconds(5000), std::chrono::milliseconds(50)), answer)
            << c.what;
    } else {
        // A strict unit sees the pause only if it reads the first part before
        // the rest comes, which a loaded machine may not let it: of three
        // tries, one at least must go unanswered.
        bool dropped = false;
        for (int attempt = 0; attempt < 3 && !dropped; ++attempt) {
            send_request();
            dropped = ReadUntilQuiet(line, std::chrono::milliseconds(500), std::chrono::milliseconds(50)).empty();
        }
        EXPECT_TRUE(dropped) << c.what;
    }

    // Either way the unit goes on serving a whole request.
    Write(line, request);
    EXPECT_EQ(ReadUntilQuiet(line, std::chrono::milliseconds(5000), std::chrono::milliseconds(50)), answer)
        << c.what;
    close(line);
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, SimulatorFramingTest,
    ::testing::Values(
        SplitRequestCase{"a request split by a 5 ms pause at 9600 baud", {}, 5, true},
        SplitRequestCase{"a request split by a 20 ms pause", {}, 20, true},
        SplitRequestCase{"a whole request, strict framing", {"--strict-framing"}, 0, true},
        SplitRequestCase{"a request split by a 200 ms pause, strict framing", {"--strict-framing"}, 200, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A unit on a pseudo-terminal that answers every request rightly (1 in
// every register, 0 in every coil), the way a test's case shapes it.
class ShapedUnit {
public:
    // Writes the answer as the case shapes it: `send` puts bytes on the
    // line, `taken` waits until the host has read all that was put there
    // (so that a silence after it is one the host sees, however late it
    // wakes).
    using Shape = std::function<void(const std::function<void(const Bytes&)>& send,
                                     const std::function<void()>& taken, const Bytes& answer)>;
    explicit ShapedUnit(Shape shape) : shape_(std::move(shape)) {}
    bool ok() const { return peer_.ok(); }
    const std::string& path() const { return peer_.path(); }

private:
    void Serve() {
        RtuFramer requests(RtuFramer::Side::Requests);
        Bytes frame;
        auto last = Clock::now();
        while (!peer_.stopping()) {
            pollfd watch{peer_.master(), POLLIN, 0};
            if (poll(&watch, 1, 20) <= 0 || (watch.revents & POLLIN) == 0) {
                if (requests.needs_silence_mark()) requests.MarkSilence();
                continue;
            }
            std::uint8_t bytes[256];
            const ssize_t n = read(peer_.master(), bytes, sizeof bytes);
            if (n <= 0) continue;
            requests.Add(bytes, static_cast<std::size_t>(n), Clock::now() - last > std::chrono::milliseconds(4));
            last = Clock::now();
            while (requests.Take(frame))
                shape_([this](const Bytes& bytes) { Write(peer_.master(), bytes); }, [this] { Taken(); },
                       RightAnswer(frame));
        }
    }
    // The slave's input queue, which the host reads from, is empty.
    void Taken() const {
        for (int queued = 1; queued > 0 && !peer_.stopping();) {
            if (ioctl(peer_.held_slave(), FIONREAD, &queued) != 0) return;
            if (queued > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The TCP peer's right answer, carried in an RTU frame.
    static Bytes RightAnswer(const Bytes& rtu) {
        Bytes tcp(6 + rtu.size() - 2, 0);  // a zero MBAP header, then station and PDU
        std::copy(rtu.begin(), rtu.end() - 2, tcp.begin() + 6);
        const Bytes answer = ScriptedPeer::RightAnswer(tcp);
        return modbus_frame::RtuFrame(answer[6], Bytes(answer.begin() + 7, answer.end()));
    }

    Shape shape_;
    PtyPeer peer_{[this](PtyPeer&) { Serve(); }};  // last: its thread uses the rest
};

const Bytes kNoise = {0x00, 0xFF, 0x55};

struct ShapedAnswerCase {
    const char* what;
    ShapedUnit::Shape shape;
    int exit_status;
    const char* err;  // in what the host says, when it fails
};

class HostFramingTest : public ::testing::TestWithParam<ShapedAnswerCase> {};

TEST_P(HostFramingTest, TakesEveryAnswerThatIsWhole) {
    const ShapedAnswerCase& c = GetParam();
    // A silence is one only if the host was running to see it: on a
    // loaded machine it may wake after the answer has come and take the
    // noise and the answer as one. An answer that must be taken gets three
    // tries; one that must be refused is refused every time.
    ProcessResult run;
    for (int attempt = 0; attempt < (c.exit_status == 0 ? 3 : 1); ++attempt) {
        ShapedUnit unit(c.shape);
        ASSERT_TRUE(unit.ok());
        run = RunProcess(HostCommand({"--rtu", unit.path(), "--rounds", "2", "--interval", "0", "--timeout", "1000",
                                      "--format", "jsonl"}),
                         60);
        if (run.exit_status == c.exit_status) break;
    }
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what << ": " << run.err;
    if (c.exit_status == 0) {
        ASSERT_EQ(Lines(run.out).size(), 2u) << c.what;
        for (const std::string& round : Lines(run.out)) EXPECT_TRUE(Parse(round)["ok"].asBool()) << c.what;
    } else {
        EXPECT_THAT(run.err, HasSubstr(c.err)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostFramingTest,
    ::testing::Values(
        ShapedAnswerCase{"noise 00 FF 55, 20 ms of silence, the answer",
                         [](const auto& send, const auto& taken, const Bytes& answer) {
                             send(kNoise);
                             taken();
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             send(answer);
                         },
                         0, ""},
        ShapedAnswerCase{"every answer split by a 20 ms pause",
                         [](const auto& send, const auto& taken, const Bytes& answer) {
                             send(Bytes(answer.begin(), answer.begin() + 3));
                             taken();
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             send(Bytes(answer.begin() + 3, answer.end()));
                         },
                         0, ""},
        ShapedAnswerCase{"an answer dripped slower than the time-out: the deadline is the exchange's",
                         [](const auto& send, const auto&, const Bytes& answer) {
                             for (std::uint8_t byte : answer) {
                                 send(Bytes{byte});
                                 std::this_thread::sleep_for(std::chrono::milliseconds(250));
                             }
                         },
                         1, "unit 1 FC03 @80 x1: time-out after 1000 ms, with "},
        ShapedAnswerCase{"noise glued to the answer, with no silence to find it by",
                         [](const auto& send, const auto&, const Bytes& answer) {
                             Bytes glued = kNoise;
                             glued.insert(glued.end(), answer.begin(), answer.end());
                             send(glued);
                         },
                         1, "no whole answer in the"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
