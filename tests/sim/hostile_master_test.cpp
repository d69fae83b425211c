// orvo-sim over Modbus TCP facing masters that misbehave: one that never
// reads its answers, one that drips a frame byte by byte, one that sends
// what is not Modbus, more masters than descriptors. None of them may hold
// the others; each is dropped or kept as Modbus TCP says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include "child_process.h"
#include "loopback_connect.h"
#include "tool_commands.h"
#include "unit_map.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// A simulated unit on a free loopback port.
class TcpUnit {
public:
    explicit TcpUnit(std::vector<std::string> extra = {}, const std::string& wrapper = "") {
        std::vector<std::string> args{"--tcp=127.0.0.1:0", "--steady"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> argv = SimCommand(args);
        if (!wrapper.empty()) argv.insert(argv.begin(), {"sh", "-c", wrapper + "; exec \"$0\" \"$@\""});
        process = std::make_unique<BackgroundProcess>(argv);
        const std::size_t at = process->first_line().find("127.0.0.1:");
        if (at != std::string::npos) port = std::stoi(process->first_line().substr(at + 10));
    }
    // A raw connection, or -1.
    int Connect() const { return ConnectLoopback(port); }
    // A well-behaved master's read of one register of `station`; -1 when it
    // got no answer.
    int ReadRegister(int address, int station = 1) const {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
        modbus_set_slave(ctx, station);
        modbus_set_response_timeout(ctx, 5, 0);
        std::uint16_t value = 0;
        const bool ok = modbus_connect(ctx) == 0 && modbus_read_registers(ctx, address, 1, &value) == 1;
        modbus_close(ctx);
        modbus_free(ctx);
        return ok ? value : -1;
    }
    std::unique_ptr<BackgroundProcess> process;
    int port = 0;
};

// What the connection brings within `wait`: the bytes up to the first whole
// MBAP frame, and whether the other end closed it.
struct Heard {
    Bytes bytes;
    bool closed = false;
};
Heard Listen(int fd, std::chrono::milliseconds wait) {
    Heard heard;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd watch{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&watch, 1, static_cast<int>(left.count())) <= 0) return heard;
        std::uint8_t bytes[4096];
        const ssize_t got = recv(fd, bytes, sizeof bytes, 0);
        if (got <= 0) {
            heard.closed = true;
            return heard;
        }
        heard.bytes.insert(heard.bytes.end(), bytes, bytes + got);
        const Bytes& b = heard.bytes;
        if (b.size() >= 6 && b.size() >= 6u + (b[4] << 8 | b[5])) return heard;
    }
}

bool Send(int fd, const Bytes& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// An MBAP frame for unit 1 with the PDU, its length field as given (or the
// right one).
Bytes Mbap(const Bytes& pdu, int length = -1, int unit = 1) {
    const int field = length >= 0 ? length : static_cast<int>(pdu.size()) + 1;
    Bytes frame(7 + pdu.size(), 0);  // sized once: GCC 12 at -O3 misjudges an insert after a list
    frame[1] = 0x01;
    frame[4] = static_cast<std::uint8_t>(field >> 8);
    frame[5] = static_cast<std::uint8_t>(field & 0xFF);
    frame[6] = static_cast<std::uint8_t>(unit);
    std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
    return frame;
}

const Bytes kReadTemp = {0x03, 0x00, 0x50, 0x00, 0x01};

// A write is logged once its answer has left, so the writes whose answers
// were still queued when the master was dropped are logged as such, after
// every write whose answer did leave.
TEST(HostileMasterTest, AMasterThatNeverReadsIsDroppedAndTheOthersAreServed) {
    TcpUnit unit;
    ASSERT_GT(unit.port, 0) << unit.process->Errors();
    // A small window from the start: the unit's queue, not the master's
    // buffer, takes the answers.
    const int flood = ConnectLoopback(unit.port, 4096);
    ASSERT_GE(flood, 0);
    // Pipelined reads with a write among each thousand, never a reply
    // taken, until the unit drops the master (at most 32 MB, or five
    // minutes: an emulated unit on a loaded machine takes them slowly).
    const Bytes request = Mbap(kReadTemp);
    const Bytes write = Mbap({0x06, 0xC4, 0xD9, 0x00, 0xF0});  // set point 50393 = 240
    Bytes burst;
    for (int i = 0; i < 999; ++i) burst.insert(burst.end(), request.begin(), request.end());
    burst.insert(burst.end(), write.begin(), write.end());
    std::size_t sent = 0;
    bool dropped = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!dropped && sent < (32u << 20) && std::chrono::steady_clock::now() < until) {
        pollfd watch{flood, POLLOUT, 0};
        if (poll(&watch, 1, 1000) <= 0) continue;
        dropped = (watch.revents & (POLLERR | POLLHUP)) != 0;
        if (dropped) break;
        const ssize_t put = send(flood, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) sent += static_cast<std::size_t>(put);
        else dropped = put < 0 && errno != EAGAIN && errno != EINTR;
    }
    EXPECT_TRUE(dropped) << "the master that never reads is dropped, after " << sent << " bytes of requests";
    EXPECT_EQ(unit.ReadRegister(unit_map::kIndoorTemp), unit_map::kInitialIndoorTemp)
        << "another master is answered after " << sent << " bytes of unread requests";
    close(flood);

    const std::string unconfirmed = "write register 50393 = 240 (not confirmed: the master left before its answer)";
    const std::vector<std::string> log = Lines(unit.process->ErrorsOnceSaid(unconfirmed));
    const auto first_unconfirmed = std::find(log.begin(), log.end(), unconfirmed);
    ASSERT_NE(first_unconfirmed, log.end()) << "the writes still queued at the drop";
    EXPECT_EQ(std::count(first_unconfirmed, log.end(), "write register 50393 = 240"), 0)
        << "no write is logged as confirmed after one that was not";
    EXPECT_EQ(std::count(log.begin(), log.end(), unconfirmed), log.end() - first_unconfirmed);
}

TEST(HostileMasterTest, ADrippedFrameHoldsOnlyItsOwnMaster) {
    TcpUnit unit;
    ASSERT_GT(unit.port, 0) << unit.process->Errors();
    const int drip = unit.Connect();
    ASSERT_GE(drip, 0);
    // FC10, 123 registers from the temperature set point: 259 bytes.
    Bytes pdu{0x10, 0xC4, 0xD9, 0x00, 0x7B, 0xF6};
    for (int i = 0; i < 123; ++i) pdu.insert(pdu.end(), {0x00, 0xF0});
    const Bytes frame = Mbap(pdu);
    std::atomic<std::size_t> dripped{0};
    std::thread dripper([&] {
        for (std::uint8_t byte : frame) {
            if (send(drip, &byte, 1, MSG_NOSIGNAL) != 1) break;
            ++dripped;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    while (dripped < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(unit.ReadRegister(unit_map::kIndoorTemp), unit_map::kInitialIndoorTemp);
    EXPECT_LT(dripped.load(), frame.size()) << "the other master was answered while the frame still dripped";
    dripper.join();
    // The dripped write, whole at last, is served like any other: a block
    // past the writable points is refused with exception 2.
    const Heard heard = Listen(drip, std::chrono::milliseconds(5000));
    ASSERT_EQ(heard.bytes.size(), 9u);
    EXPECT_EQ(heard.bytes[7], 0x90);
    close(drip);
}

struct ProtocolCase {
    const char* what;
    Bytes frame;
    Bytes answer_pdu;  // empty: the connection is dropped with no answer
};

class SimulatorProtocolTest : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(SimulatorProtocolTest, DropsWhatIsNotModbusAndServesOn) {
    const ProtocolCase& c = GetParam();
    TcpUnit unit;
    ASSERT_GT(unit.port, 0) << unit.process->Errors();
    const int fd = unit.Connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Send(fd, c.frame));
    Heard heard = Listen(fd, std::chrono::milliseconds(c.answer_pdu.empty() ? 5000 : 2000));
    if (c.answer_pdu.empty()) {
        EXPECT_TRUE(heard.closed) << c.what;
        EXPECT_TRUE(heard.bytes.empty()) << c.what;
    } else {
        ASSERT_GE(heard.bytes.size(), 7u) << c.what;
        EXPECT_EQ(Bytes(heard.bytes.begin() + 7, heard.bytes.end()), c.answer_pdu) << c.what;
        // The connection goes on serving.
        ASSERT_TRUE(Send(fd, Mbap(kReadTemp))) << c.what;
        heard = Listen(fd, std::chrono::milliseconds(2000));
        EXPECT_FALSE(heard.closed) << c.what;
        EXPECT_EQ(Bytes(heard.bytes.begin() + std::min<std::size_t>(7, heard.bytes.size()), heard.bytes.end()),
                  (Bytes{0x03, 0x02, 0x00, 0xEB}))
            << c.what;
    }
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SimulatorProtocolTest,
    ::testing::Values(
        ProtocolCase{"MBAP length 0", Mbap({0x03, 0x00}, 0), {}},
        ProtocolCase{"MBAP length 1", Mbap({0x03, 0x00}, 1), {}},
        ProtocolCase{"MBAP length 2", Mbap({0x03, 0x00}, 2), {}},
        ProtocolCase{"MBAP length 8 for a 5-byte read, with 2 more bytes",
                     Mbap({0x03, 0x00, 0x50, 0x00, 0x01, 0x12, 0x34}), {}},
        ProtocolCase{"MBAP length 5 for a 5-byte read", Mbap(kReadTemp, 5), {}},
        ProtocolCase{"protocol 1", [] { Bytes f = Mbap(kReadTemp); f[3] = 1; return f; }(), {}},
        ProtocolCase{"a read", Mbap(kReadTemp), {0x03, 0x02, 0x00, 0xEB}},
        ProtocolCase{"diagnostics (08), unserved", Mbap({0x08, 0x00, 0x00, 0x12, 0x34}), {0x88, 0x01}},
        ProtocolCase{"read device identification (2B/0E), unserved", Mbap({0x2B, 0x0E, 0x01, 0x00}), {0xAB, 0x01}},
        ProtocolCase{"function 41, unserved", Mbap({0x41, 0x00, 0x00}), {0xC1, 0x01}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Station 0 on a line of two units: both carry out the write, neither answers.
TEST(HostileMasterTest, ABroadcastWriteIsCarriedOutByEveryUnitUnanswered) {
    TcpUnit unit({"--unit", "1,2"});
    ASSERT_GT(unit.port, 0) << unit.process->Errors();
    const int fd = unit.Connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Send(fd, Mbap({0x06, 0xC4, 0xD9, 0x00, 0xFA}, -1, 0)));  // 50393 := 250
    const Heard heard = Listen(fd, std::chrono::milliseconds(500));
    EXPECT_TRUE(heard.bytes.empty());
    EXPECT_FALSE(heard.closed);
    close(fd);
    EXPECT_EQ(unit.ReadRegister(unit_map::kTempSet, 1), 250);
    EXPECT_EQ(unit.ReadRegister(unit_map::kTempSet, 2), 250);
}

// CPU time (user and system) the process has used, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state to cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Out of descriptors, the unit rests between tries: more masters than it
// can open cost it little CPU, and once they go, a new one is served.
TEST(HostileMasterTest, OutOfDescriptorsTheUnitBacksOffAndRecovers) {
    TcpUnit unit({}, "ulimit -n 12");
    ASSERT_GT(unit.port, 0) << unit.process->Errors();
    std::vector<int> masters;
    for (int i = 0; i < 12; ++i) masters.push_back(unit.Connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = CpuSeconds(unit.process->pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // A unit spinning on accept burns the whole second; one that rests, a
    // few milliseconds. Load can only lower what it gets.
    EXPECT_LT(CpuSeconds(unit.process->pid()) - before, 0.3);
    for (int fd : masters)
        if (fd >= 0) close(fd);
    EXPECT_EQ(unit.ReadRegister(unit_map::kIndoorTemp), unit_map::kInitialIndoorTemp);
}

}  // namespace
