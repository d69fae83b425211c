// The gateway's Modbus TCP server with real masters (mbpoll, pymodbus and a
// raw client), while the gateway polls the simulated unit on a
// pseudo-terminal, and again over RTU over TCP: reads answered with the unit's own values and
// exceptions, unit ids it has not refused at once, writes refused unless
// taken and then held to the set points' bounds, hostile clients closed.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "free_port.h"
#include "loopback_connect.h"
#include "said.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

// One request frame, its answer read back (empty when none came).
Bytes Ask(int fd, const Bytes& frame, int wait_ms = 5000) {
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return {};
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        std::uint8_t bytes[300];
        const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
        if (n <= 0) break;
        got.insert(got.end(), bytes, bytes + n);
        if (got.size() >= 6 && got.size() >= 6u + (got[4] << 8 | got[5])) break;
    }
    return got;
}

// An MBAP frame of `pdu` to `unit`, transaction 0x0A0B.
Bytes Frame(std::uint8_t unit, const Bytes& pdu) {
    Bytes frame(7 + pdu.size());
    frame[0] = 0x0A;
    frame[1] = 0x0B;
    frame[5] = static_cast<std::uint8_t>(pdu.size() + 1);
    frame[6] = unit;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
    return frame;
}

// Whether the server closed `fd` within `seconds`.
bool ClosedWithin(int fd, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        std::uint8_t byte;
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
    return false;
}

class ModbusServerTest : public ::testing::TestWithParam<std::string> {
protected:
    // The gateway polling units 1 and 2 of a line that serves unit 1 alone,
    // its server on a free port.
    void Start(std::vector<std::string> extra = {}, const std::string& units = "1,2") {
        // The line: a pseudo-terminal, or RTU frames over TCP to a converter.
        const bool over_tcp = GetParam() == "rtu_tcp";
        unit = std::make_unique<BackgroundProcess>(
            SimCommand({over_tcp ? "--rtu-tcp=127.0.0.1:0" : "--pty", "--steady"}));
        const std::string& ready = unit->first_line();
        ASSERT_THAT(ready, HasSubstr(over_tcp ? "listening on 127.0.0.1:" : "/dev/")) << unit->Errors();
        const std::string line = over_tcp ? ready.substr(ready.find("127.0.0.1:")) : ready;
        port = FreeLoopbackPort();
        std::vector<std::string> args = {over_tcp ? "--rtu-tcp" : "--rtu", line, "--unit", units, "--offline-after", "1",
                                         "--retry-max", "60", "--rounds", "0", "--interval", "0.3", "--timeout",
                                         "300", "--format", "none", "--modbus-server", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> argv = HostCommand(args);
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\""});
        host = std::make_unique<BackgroundProcess>(argv);
        ASSERT_EQ(host->first_line(), "started");
        ASSERT_TRUE(Said(*host, "modbus server on 127.0.0.1:" + std::to_string(port))) << host->Errors();
    }
    void TearDown() override {
        if (!host) return;
        EXPECT_EQ(host->Interrupt(15), 0) << host->Errors();
    }
    int Connect() const { return ConnectLoopback(port); }

    std::unique_ptr<BackgroundProcess> unit, host;
    int port = 0;
};

TEST_P(ModbusServerTest, MbpollReadsTheSetPointWhileTheGatewayPolls) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Debian's mbpoll counts references from 1: 50394 is register 50393.
    const ProcessResult read = RunProcess(
        {"mbpoll", "-m", "tcp", "-a", "1", "-r", "50394", "-c", "1", "-p", std::to_string(port), "-1", "127.0.0.1"});
    EXPECT_EQ(read.exit_status, 0) << read.out << read.err;
    EXPECT_THAT(read.out, HasSubstr("[50394]: \t260")) << "the steady unit's 26.0 °C";
}

// /metrics counts the server's clients and its requests by function and
// by how each ended.
TEST_P(ModbusServerTest, MetricsCountTheServersRequests) {
    const int http = FreeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(Start({"--http", std::to_string(http)}));
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Ask(fd, Frame(1, {0x03, 0xC4, 0xD9, 0x00, 0x01})).size(), 11u);
    ASSERT_EQ(Ask(fd, Frame(9, {0x03, 0xC4, 0xD9, 0x00, 0x01})).size(), 9u);
    std::string metrics;
    for (int i = 0; i < 50 && metrics.find("result=\"no_unit\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the snapshot of the next round
        metrics = RunProcess({"curl", "-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(http) + "/metrics"}).out;
    }
    EXPECT_THAT(metrics, HasSubstr("orvo_modbus_server_requests_total{function=\"03\",result=\"answered\"} 1\n"));
    EXPECT_THAT(metrics, HasSubstr("orvo_modbus_server_requests_total{function=\"03\",result=\"no_unit\"} 1\n"));
    EXPECT_THAT(metrics, HasSubstr("orvo_modbus_server_clients 1\n"));
    close(fd);
}

TEST_P(ModbusServerTest, PymodbusGetsTheUnitsValuesAndItsExceptions) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string script =
        "import sys\n"
        "from pymodbus.client import ModbusTcpClient\n"
        "c = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1]))\n"
        "c.connect()\n"
        "r = c.read_holding_registers(50393, 1, slave=1)\n"
        "print('set points', r.registers)\n"
        "r = c.read_holding_registers(50393, 1, slave=9)\n"
        "print('unit 9', r.exception_code)\n"
        "r = c.write_register(50393, 240, slave=1)\n"
        "print('write', r.exception_code)\n"
        "c.close()\n";
    const ProcessResult run = RunProcess({"/usr/bin/python3", "-c", script, std::to_string(port)});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("set points [260]")) << run.out;
    EXPECT_THAT(run.out, HasSubstr("unit 9 11")) << "a unit id the line has not: 0x0B";
    EXPECT_THAT(run.out, HasSubstr("write 1")) << "writes are off by default: 0x01";
    EXPECT_THAT(unit->Errors(), Not(HasSubstr("write register")));
}

// A request the line is not needed for is answered at once, by the table.
TEST_P(ModbusServerTest, WhatTheLineIsNotAskedForIsAnsweredAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    struct Row {
        const char* what;
        Bytes frame;
        Bytes answer;
    } rows[] = {
        {"a unit id the line has not", Frame(9, {0x03, 0xC4, 0xD9, 0x00, 0x01}),
         {0x0A, 0x0B, 0, 0, 0, 3, 9, 0x83, 0x0B}},
        {"unit id 0 on a line of two", Frame(0, {0x03, 0xC4, 0xD9, 0x00, 0x01}),
         {0x0A, 0x0B, 0, 0, 0, 3, 0, 0x83, 0x0B}},
        {"diagnostics", Frame(1, {0x08, 0x00, 0x00, 0x12, 0x34}), {0x0A, 0x0B, 0, 0, 0, 3, 1, 0x88, 0x01}},
        {"the device's identity", Frame(1, {0x2B, 0x0E, 0x01, 0x00}), {0x0A, 0x0B, 0, 0, 0, 3, 1, 0xAB, 0x01}},
        {"126 registers", Frame(1, {0x03, 0x00, 0x00, 0x00, 0x7E}), {0x0A, 0x0B, 0, 0, 0, 3, 1, 0x83, 0x03}},
        {"a write, writes off", Frame(1, {0x06, 0xC4, 0xD9, 0x00, 0xF0}), {0x0A, 0x0B, 0, 0, 0, 3, 1, 0x86, 0x01}},
    };
    for (const Row& row : rows) EXPECT_EQ(Ask(fd, row.frame), row.answer) << row.what;
    // Unit 2 is silent: offline after its first round, its requests cost
    // the line nothing.
    ASSERT_TRUE(Said(*host, "unit 2 (dev id 2): offline", 20)) << host->Errors();
    EXPECT_EQ(Ask(fd, Frame(2, {0x03, 0xC4, 0xD9, 0x00, 0x01})), (Bytes{0x0A, 0x0B, 0, 0, 0, 3, 2, 0x83, 0x0B}));
    close(fd);
}

TEST_P(ModbusServerTest, WritesTakenAreCommandsWithinTheBounds) {
    ASSERT_NO_FATAL_FAILURE(Start({"--modbus-server-writes"}));
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    // 24.0 °C: taken, and the unit writes it.
    const Bytes within = Frame(1, {0x06, 0xC4, 0xD9, 0x00, 0xF0});
    Bytes echo = within;
    echo[5] = 6;
    EXPECT_EQ(Ask(fd, within), echo);
    EXPECT_TRUE(Said(*unit, "write register 50393 = 240"));
    // 99.0 °C: past temperature-max, refused 0x03, never sent.
    EXPECT_EQ(Ask(fd, Frame(1, {0x06, 0xC4, 0xD9, 0x03, 0xDE})), (Bytes{0x0A, 0x0B, 0, 0, 0, 3, 1, 0x86, 0x03}));
    EXPECT_THAT(unit->Errors(), Not(HasSubstr("= 990")));
    EXPECT_THAT(host->Errors(), HasSubstr("the modbus server 127.0.0.1"));
    // The write shows in the gateway's own reading.
    const ProcessResult read = RunProcess(
        {"mbpoll", "-m", "tcp", "-a", "1", "-r", "50394", "-c", "1", "-p", std::to_string(port), "-1", "127.0.0.1"});
    EXPECT_THAT(read.out, HasSubstr("[50394]: \t240"));
    close(fd);
}

// Sixteen masters reading as fast as they can for 5 s: every answer is the
// unit's right value for its own request, and every round of the gateway
// completes beside them.
TEST_P(ModbusServerTest, SixteenMastersAtOnceGetTheirAnswersAndTheRoundsGoOn) {
    ASSERT_NO_FATAL_FAILURE(Start({}, "1"));
    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> masters;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int m = 0; m < 16; ++m)
        masters.emplace_back([&, m] {
            const int fd = Connect();
            if (fd < 0) {
                ++wrong;
                return;
            }
            for (std::uint16_t n = 0; std::chrono::steady_clock::now() < end; ++n) {
                Bytes frame = Frame(1, {0x03, 0xC4, 0xD9, 0x00, 0x01});
                frame[0] = static_cast<std::uint8_t>(m);
                frame[1] = static_cast<std::uint8_t>(n);
                const Bytes got = Ask(fd, frame, 10000);
                Bytes expected = {frame[0], frame[1], 0, 0, 0, 5, 1, 0x03, 0x02, 0x01, 0x04};
                if (got != expected) {
                    ++wrong;  // and this master stops: a closed connection would only repeat it
                    break;
                }
                ++answered;
            }
            close(fd);
        });
    for (std::thread& t : masters) t.join();
    EXPECT_EQ(wrong, 0) << "answers that were not the unit's to the request";
    EXPECT_GE(answered, 16) << "every master was answered";
    ASSERT_EQ(host->Interrupt(15), 0);
    const std::string summary = host->Errors();
    host.reset();
    const std::size_t at = summary.find("completed ");
    ASSERT_NE(at, std::string::npos) << summary;
    const std::string counts = summary.substr(at + 10, summary.find(" unit rounds", at) - at - 10);
    EXPECT_EQ(counts.substr(0, counts.find(' ')), counts.substr(counts.rfind(' ') + 1))
        << "every round of the gateway completed: " << counts;
    EXPECT_THAT(summary, HasSubstr("time-outs 0, exceptions 0"));
}

// Clients that are no Modbus masters are closed; the others and the rounds
// go on.
TEST_P(ModbusServerTest, AHostileClientIsClosedAndTheOthersGoOn) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const int garbage = Connect(), long_length = Connect(), silent = Connect(), good = Connect();
    ASSERT_GE(good, 0);
    const Bytes junk = {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'};
    ASSERT_EQ(send(garbage, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    const Bytes too_long = {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x03};
    ASSERT_EQ(send(long_length, too_long.data(), too_long.size(), MSG_NOSIGNAL), static_cast<ssize_t>(too_long.size()));
    EXPECT_TRUE(ClosedWithin(garbage, 5)) << "bytes that are no Modbus";
    EXPECT_TRUE(ClosedWithin(long_length, 5)) << "a length past 260";
    // 1,000 requests pipelined by a client that never reads its answers.
    const int flood = Connect();
    ASSERT_GE(flood, 0);
    Bytes many;
    for (int i = 0; i < 1000; ++i) {
        const Bytes one = Frame(1, {0x03, 0xC4, 0xD9, 0x00, 0x01});
        many.insert(many.end(), one.begin(), one.end());
    }
    ASSERT_EQ(send(flood, many.data(), many.size(), MSG_NOSIGNAL), static_cast<ssize_t>(many.size()));
    EXPECT_TRUE(ClosedWithin(flood, 10)) << "1,000 pipelined requests, none of their answers read";
    EXPECT_TRUE(Said(*host, "sends requests far faster than it takes their answers: closed"));
    close(flood);
    const Bytes answer = Ask(good, Frame(1, {0x03, 0xC4, 0xD9, 0x00, 0x01}));
    EXPECT_EQ(answer, (Bytes{0x0A, 0x0B, 0, 0, 0, 5, 1, 0x03, 0x02, 0x01, 0x04}));
    EXPECT_TRUE(ClosedWithin(silent, 20)) << "a client that says nothing";
    for (const int fd : {garbage, long_length, silent, good}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Lines, ModbusServerTest, ::testing::Values("pty", "rtu_tcp"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
