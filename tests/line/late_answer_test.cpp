// A unit that answers after the host's time-out, over RTU: a late answer to
// the read of register 80 has the same function and byte count as the
// answer to a read of register 66 that follows it, so nothing in the frame
// tells them apart. However the late answer falls (before the next request,
// after it, with or without the answer to it), the value of register 80
// must never be taken for register 66's.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include "modbus_frame.h"
#include "modbus_line.h"
#include "pty_peer.h"
#include "rtu_framer.h"
#include "rtu_timing.h"
#include "sp_modbus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kTimeoutMs = 300;
constexpr std::uint16_t kRegister80 = 235;  // what register 80 holds
constexpr std::uint16_t kRegister66 = 450;  // what register 66 holds

// The Modbus side of a device, keeping the last register it was given.
class RegisterDevice : public SPModbus {
public:
    int process_payload(tab_type, unsigned int count) override {
        if (count > 0) values.push_back(reg_buf[0]);
        return 0;
    }
    int on_error() override { return 0; }
    std::vector<std::uint16_t> values;
};

// When the unit sends its late answer to the first read, and whether it
// then answers the second.
struct LateCase {
    const char* what;
    int late_ms;           // after the first request, > the time-out
    int host_pause_ms;     // the host's pause between the two exchanges
    int second_address;    // what the host reads second
    bool answers_second;
    // What the second read must give: the value, or none taken.
    bool second_taken;
    std::uint16_t second_value;
};

class LateUnit {
public:
    explicit LateUnit(const LateCase& c) : case_(c) {}
    bool ok() const { return peer_.ok(); }
    const std::string& path() const { return peer_.path(); }

private:
    static Bytes Answer(std::uint16_t value) {
        return modbus_frame::RtuFrame(1, {0x03, 0x02, static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value & 0xFF)});
    }
    void Send(const Bytes& bytes) {
        if (write(peer_.master(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) broken_ = true;
    }
    // The next whole request, or an empty one when stopped.
    Bytes NextRequest() {
        Bytes frame;
        while (!peer_.stopping() && !broken_) {
            if (framer_.Take(frame)) return frame;
            pollfd watch{peer_.master(), POLLIN, 0};
            if (poll(&watch, 1, 20) <= 0) {
                if (framer_.needs_silence_mark()) framer_.MarkSilence();
                continue;
            }
            std::uint8_t bytes[64];
            const ssize_t n = read(peer_.master(), bytes, sizeof bytes);
            if (n > 0) framer_.Add(bytes, static_cast<std::size_t>(n), false);
        }
        return {};
    }
    void Serve() {
        if (NextRequest().empty()) return;  // the read of register 80
        std::this_thread::sleep_for(milliseconds(case_.late_ms));
        Send(Answer(kRegister80));
        const Bytes second = NextRequest();
        if (second.empty() || !case_.answers_second) return;
        std::this_thread::sleep_for(milliseconds(5));
        const int address = second[2] << 8 | second[3];
        Send(Answer(address == 80 ? kRegister80 : kRegister66));
        while (!NextRequest().empty()) {
        }
    }

    LateCase case_;
    RtuFramer framer_{RtuFramer::Side::Requests};
    bool broken_ = false;
    PtyPeer peer_{[this](PtyPeer&) { Serve(); }};  // last: its thread uses the rest
};

class LateAnswerTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAnswerTest, IsNeverTakenForTheNextRequestsAnswer) {
    const LateCase& c = GetParam();
    LateUnit unit(c);
    ASSERT_TRUE(unit.ok());
    modbus_t* ctx = modbus_new_rtu(unit.path().c_str(), 9600, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0);
    ModbusLine line(ctx, "late unit", ModbusLine::Kind::Rtu, 1, kTimeoutMs, nullptr);
    line.set_rtu_timing(CharacterTime(9600, 8, 'N', 1), FrameGap(9600, 8, 'N', 1), FrameGap(9600, 8, 'N', 1));
    RegisterDevice device;
    device.AttachTransport(&line);

    device.modbus_read_registers(80, 1);
    const auto start = Clock::now();
    const ExchangeResult first = line.Execute(device);
    if (first.kind == ExchangeResult::Answered) {
        // A loaded machine can wake the host after the unit's late answer
        // is in: it is then the first read's own answer, and only that.
        ASSERT_EQ(device.values, std::vector<std::uint16_t>{kRegister80}) << c.what;
    } else {
        EXPECT_EQ(first.kind, ExchangeResult::TimedOut) << c.what << ": " << first.failure();
        // Floors only: the time-out itself was waited.
        EXPECT_GE(Clock::now() - start, milliseconds(kTimeoutMs)) << c.what;
    }
    device.values.clear();
    std::this_thread::sleep_for(milliseconds(c.host_pause_ms));

    device.AnswerError();
    device.modbus_read_registers(c.second_address, 1);
    const ExchangeResult second = line.Execute(device);
    if (c.second_taken) {
        EXPECT_EQ(second.kind, ExchangeResult::Answered) << c.what << ": " << second.failure();
        ASSERT_EQ(device.values.size(), 1u) << c.what;
        EXPECT_EQ(device.values[0], c.second_value) << c.what;
    } else {
        EXPECT_NE(second.kind, ExchangeResult::Answered) << c.what;
        EXPECT_TRUE(device.values.empty()) << c.what << ": took " << device.values[0];
    }
    modbus_close(ctx);
    modbus_free(ctx);
}

INSTANTIATE_TEST_SUITE_P(
    Timings, LateAnswerTest,
    ::testing::Values(
        // The request's own 8 characters (8 ms) come before its time-out.
        LateCase{"late by 12 ms, within the drain after the time-out", kTimeoutMs + 12, 0, 66, true, true, kRegister66},
        LateCase{"late by 150 ms, after the next request, which is answered too", kTimeoutMs + 150, 0, 66, true,
                 true, kRegister66},
        LateCase{"late by 150 ms, after the next request, which the unit drops", kTimeoutMs + 150, 0, 66, false,
                 false, 0},
        LateCase{"late by 100 ms, while the host pauses between exchanges", kTimeoutMs + 100, 400, 66, true, true,
                 kRegister66},
        LateCase{"late by 150 ms, and the same register read again: either answer is register 80's",
                 kTimeoutMs + 150, 0, 80, false, true, kRegister80}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
