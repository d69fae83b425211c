/*
 * Drives the raw write commands, 206 for one register and 210 for several, from the input bytes to
 * the outcome the host reads back. A command opens the port, puts its own code in poll_step, sets
 * cmd_result to -1 and cmd_expect to what the answer must show, and sends its request. The answer
 * is judged against cmd_expect and leaves 1 or 3 in cmd_result, which a code that names no command
 * then copies out. Polling shares poll_step with the commands, so a command ends a running round
 * and a refresh ends the wait for a command's answer; several tests here pin down that exchange.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "row_name.h"

namespace {

using ::testing::ElementsAre;

// Lays the words out in the machine's own byte order, as a caller's uint16_t array would be; this
// is the form in which 206 and 210 take their input, the register address first.
std::vector<std::uint8_t> Words(std::initializer_list<std::uint16_t> words) {
    std::vector<std::uint8_t> bytes(words.size() * 2);
    std::size_t i = 0;
    for (std::uint16_t w : words) {
        std::memcpy(&bytes[i], &w, 2);
        i += 2;
    }
    return bytes;
}

class RawWriteTest : public DeviceTest {
protected:
    // Passes no output buffer: what became of a write is asked for separately, through Outcome().
    int Write(int code, const std::vector<std::uint8_t>& in) {
        return Control(code, in.data(), static_cast<int>(in.size()));
    }
};

TEST_F(RawWriteTest, OutcomeQueryOfANewDevice) {
    std::uint8_t out[8];
    // The filler shows how much is written: of eight bytes offered, the query may touch the first
    // four and no more.
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(Control(0, nullptr, 0, out, 8), 0);
    EXPECT_EQ(ret_len, 4);
    int outcome;
    std::memcpy(&outcome, out, 4);
    EXPECT_EQ(outcome, -1);
    EXPECT_THAT(std::vector<std::uint8_t>(out + 4, out + 8), ElementsAre(0xCC, 0xCC, 0xCC, 0xCC));
    EXPECT_TRUE(host.log.empty()) << "the query opens no port and sends nothing";
}

// An outcome needs four bytes. With less room the query still returns 0, so ret_len at 0 is the
// caller's one sign that nothing was written.
TEST_F(RawWriteTest, OutcomeQueryWithoutRoom) {
    std::uint8_t out[4] = {1, 2, 3, 4};
    for (int room : {3, 0, -1}) {
        EXPECT_EQ(Control(999, nullptr, 0, out, room), 0);
        EXPECT_EQ(ret_len, 0);
    }
    EXPECT_EQ(Control(999, nullptr, 0, nullptr, 1 << 20), 0) << "null out is no room";
    EXPECT_EQ(ret_len, 0);
    EXPECT_THAT(out, ElementsAre(1, 2, 3, 4));
}

TEST_F(RawWriteTest, WriteOneRegisterThenItsEcho) {
    std::uint8_t out[4] = {9, 9, 9, 9};
    // 77 and the nines are marks: a write command must leave both ret_len and the output buffer as
    // it found them.
    ret_len = 77;
    const auto in = Words({300, 1234});
    EXPECT_EQ(device.DeviceIoControl(206, in.data(), 4, out, 4, ret_len), 0);
    EXPECT_EQ(ret_len, 77);
    EXPECT_THAT(out, ElementsAre(9, 9, 9, 9));
    EXPECT_EQ(device.poll_step, 206);
    EXPECT_EQ(device.cmd_result, -1);
    // For a single write the expected value is the one written; for 210 it is the number of
    // registers.
    EXPECT_EQ(device.cmd_expect, 1234);
    EXPECT_THAT(host.log, ElementsAre("open_port", "write_register 300 1234"));

    // The answer to a command returns 0, where an answer that moves a poll round on returns 1.
    EXPECT_EQ(AnswerRegister(1234), 0);
    EXPECT_EQ(device.cmd_result, 1);
    EXPECT_EQ(Outcome(), 1);
    EXPECT_THAT(host.log, ElementsAre("open_port", "write_register 300 1234", "reset"));
}

// Value written, value echoed, outcome.
struct EchoCase {
    std::uint16_t written;
    std::uint16_t echoed;
    int outcome;
};

class SingleEchoTest : public RawWriteTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(SingleEchoTest, JudgedAgainstTheValueWritten) {
    Write(206, Words({300, GetParam().written}));
    // Kept as an unsigned 16-bit value in an int: 0xFFFF has to read 65535 here, not -1, which is
    // what a new device holds.
    EXPECT_EQ(device.cmd_expect, GetParam().written);
    EXPECT_EQ(AnswerRegister(GetParam().echoed), 0);
    EXPECT_EQ(Outcome(), GetParam().outcome);
}

// Zero echoed for zero is a match like any other, and 0xFFFF answered by 0 a mismatch.
INSTANTIATE_TEST_SUITE_P(Echoes, SingleEchoTest,
                         ::testing::Values(EchoCase{1234, 1234, 1}, EchoCase{1234, 1233, 3},
                                           EchoCase{0xFFFF, 0xFFFF, 1}, EchoCase{0, 0, 1},
                                           EchoCase{0xFFFF, 0, 3}));

TEST_F(RawWriteTest, WriteRegistersThenTheirAcknowledgement) {
    EXPECT_EQ(Write(210, Words({500, 1, 2, 3, 4})), 0);
    EXPECT_EQ(device.poll_step, 210);
    EXPECT_EQ(device.cmd_expect, 4);
    EXPECT_THAT(host.log, ElementsAre("open_port", "write_registers 500 4 [1 2 3 4]"));
}

// Words 0 and 1 of the acknowledgement of a write of four registers.
struct AckCase {
    std::uint16_t function;
    std::uint16_t count;
    int outcome;
};

class MultiAckTest : public RawWriteTest, public ::testing::WithParamInterface<AckCase> {};

// Both words must fit. {300, 4} has the right count but not function 16 in word 0, so it gives 3,
// as does {16, 3} with the wrong count.
TEST_P(MultiAckTest, NeedsFunctionSixteenAndTheCount) {
    Write(210, Words({500, 1, 2, 3, 4}));
    EXPECT_EQ(AnswerWords({GetParam().function, GetParam().count}), 0);
    EXPECT_EQ(Outcome(), GetParam().outcome);
    // A mismatch ends the exchange with a reset too, just as a match does.
    EXPECT_EQ(host.log.back(), "reset");
}

INSTANTIATE_TEST_SUITE_P(Acks, MultiAckTest,
                         ::testing::Values(AckCase{16, 4, 1}, AckCase{16, 3, 3}, AckCase{300, 4, 3},
                                           AckCase{6, 4, 3}));

TEST_F(RawWriteTest, OddLastByteIsNotUsed) {
    auto in = Words({500, 7, 8});
    // Two bytes of address leave five, and 5 / 2 gives two whole registers; 0xEE must turn up in
    // neither.
    in.push_back(0xEE);  // seven bytes: two registers
    EXPECT_EQ(Write(210, in), 0);
    EXPECT_EQ(device.cmd_expect, 2);
    EXPECT_THAT(host.requests, ElementsAre("write_registers 500 2 [7 8]"));
}

TEST_F(RawWriteTest, MisalignedInputIsReadByValue) {
    // Aligned to four on purpose, so that buffer + 1 is sure to be an odd address. Reading it
    // through a uint16_t pointer would be undefined, and some processors trap on it.
    alignas(4) std::uint8_t buffer[1 + 2 * 124];
    // 40001 lies above 32767, so an address handled as a signed 16-bit number would show up in the
    // request as negative.
    const auto words = Words({40001, 11, 22, 33});
    std::memcpy(buffer + 1, words.data(), words.size());
    EXPECT_EQ(Control(210, buffer + 1, static_cast<int>(words.size())), 0);
    EXPECT_THAT(host.requests, ElementsAre("write_registers 40001 3 [11 22 33]"));
    // The first four bytes of the same input are a complete 206: address 40001, value 11.
    EXPECT_EQ(Control(206, buffer + 1, 4), 0);
    EXPECT_EQ(host.requests.back(), "write_register 40001 11");
}

TEST_F(RawWriteTest, LargestWriteThatFitsOneRequest) {
    // 2 + 2 * 123 = 248 bytes. 123 registers is the most Modbus allows in one write of function
    // 16; the table below has 124 refused.
    std::vector<std::uint8_t> in(2 + 2 * 123, 0);
    EXPECT_EQ(Write(210, in), 0);
    EXPECT_EQ(device.cmd_expect, 123);
}

// Input that must be refused before anything changes or reaches the unit.
struct RefusedCase {
    const char* what;
    int code;
    bool null_in;
    int in_len;
};

class RefusedWriteTest : public RawWriteTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedWriteTest, NothingChangesAndNothingIsSent) {
    // Longer than the lengths given in the table except the huge one, which has to be turned down
    // by its number before any byte past the buffer is read.
    const std::vector<std::uint8_t> in(400, 0x11);
    // None of the three values is what a fresh command would set, so a refusal that came after the
    // state was changed would show.
    device.poll_step = 17;
    device.cmd_result = 1;
    device.cmd_expect = 55;
    const RefusedCase& c = GetParam();
    EXPECT_EQ(Control(c.code, c.null_in ? nullptr : in.data(), c.in_len), -1) << c.what;
    EXPECT_EQ(device.poll_step, 17) << c.what;
    EXPECT_EQ(device.cmd_result, 1) << c.what;
    EXPECT_EQ(device.cmd_expect, 55) << c.what;
    EXPECT_TRUE(host.log.empty()) << c.what;
}

// The null cases carry a plausible length, so it is the pointer alone that gets them refused. 206
// needs four bytes, address and value; three bytes for 210 are an address and half a register.
INSTANTIATE_TEST_SUITE_P(
    BadInput, RefusedWriteTest,
    ::testing::Values(RefusedCase{"206 null", 206, true, 4},
                      RefusedCase{"206 negative", 206, false, -4},
                      RefusedCase{"206 three bytes", 206, false, 3},
                      RefusedCase{"206 empty", 206, false, 0},
                      RefusedCase{"210 null", 210, true, 10},
                      RefusedCase{"210 negative", 210, false, -1},
                      RefusedCase{"210 three bytes", 210, false, 3},
                      RefusedCase{"210 124 registers", 210, false, 2 + 2 * 124},
                      RefusedCase{"210 huge", 210, false, 0x7FFFFFFF},
                      RefusedCase{"310 null", 310, true, 20},
                      RefusedCase{"310 negative", 310, false, -20},
                      RefusedCase{"320 null", 320, true, 12},
                      RefusedCase{"320 negative", 320, false, -12}),
    NamedBy(&RefusedCase::what));

TEST_F(RawWriteTest, ANewCommandReplacesAPendingOne) {
    Write(206, Words({300, 1234}));
    Write(210, Words({500, 1, 2}));
    EXPECT_EQ(device.cmd_result, -1);
    EXPECT_EQ(device.cmd_expect, 2);
    // The echo of the first write now counts as the second's acknowledgement.
    EXPECT_EQ(AnswerRegister(1234), 0);
    // Judged as a 210 now: word 0 would have to be 16 and is 1234, hence 3.
    EXPECT_EQ(Outcome(), 3);
}

TEST_F(RawWriteTest, ACommandAbandonsAPollRound) {
    device.RefreshStatus();
    // Eight answers take the round from step 11 to step 19, where coils are due instead of
    // registers.
    for (int i = 0; i < 8; ++i) AnswerRegister(1);
    // Register 80 is also the first one a round reads, so the request after the refresh below has
    // to be a read and not this write again.
    Write(206, Words({80, 99}));
    EXPECT_EQ(AnswerRegister(99), 0);  // taken as the write's echo
    EXPECT_EQ(Outcome(), 1);
    EXPECT_EQ(AnswerCoils({1}), 0) << "a second answer meets the stored outcome again";
    EXPECT_TRUE(host.published.empty());
    EXPECT_EQ(device.poll_step, 206);

    host.Clear();
    device.RefreshStatus();
    // The new round starts from its first register; nothing is picked up from where the old one
    // was left.
    EXPECT_THAT(host.requests, ElementsAre("read_registers 80 1"));
}

// The step against a command, exactly: every request with the step it left
// in, every answer's result and the step after it, through a round that a
// command interrupts and the round after it.
TEST_F(RawWriteTest, TheStepThroughARoundACommandInterrupts) {
    std::vector<std::string> trace;
    // The call passed as result has finished before the body runs, so poll_step is read here as
    // that call left it.
    auto note = [&](const std::string& what, int result) {
        trace.push_back(what + " -> " + std::to_string(result) + ", step " + std::to_string(device.poll_step));
    };
    note("refresh", device.RefreshStatus());
    note("answer 235", AnswerRegister(235));
    note("answer 556", AnswerRegister(556));
    note("206 {300, 7}", Write(206, Words({300, 7})));
    note("echo 7", AnswerRegister(7));
    note("a stray answer", AnswerRegister(120));
    note("refresh", device.RefreshStatus());
    note("answer 236", AnswerRegister(236));
    EXPECT_THAT(trace, ElementsAre("refresh -> 1, step 11", "answer 235 -> 1, step 12", "answer 556 -> 1, step 13",
                                   "206 {300, 7} -> 0, step 206", "echo 7 -> 0, step 206",
                                   "a stray answer -> 0, step 206", "refresh -> 1, step 11",
                                   "answer 236 -> 1, step 12"));
    EXPECT_THAT(host.requests, ElementsAre("read_registers 80 1", "read_registers 66 1", "read_registers 140 1",
                                           "write_register 300 7", "read_registers 80 1", "read_registers 66 1"));
    // The step is already set when its request goes out, so an answer that came at once would meet
    // the right step.
    EXPECT_THAT(host.steps_at_request, ElementsAre(11, 12, 13, 206, 11, 12));
    EXPECT_EQ(device.record.indoor_temp, 236);
    EXPECT_TRUE(host.published.empty()) << "the interrupted round is abandoned";
}

TEST_F(RawWriteTest, RefreshDuringACommandLeavesItsOutcomeUnknown) {
    Write(206, Words({300, 5}));
    device.RefreshStatus();
    // The 5 that would have confirmed the write returns 1 and lands in the record, because the
    // refresh has moved the step back to 11. The command's outcome then stays at -1.
    EXPECT_EQ(AnswerRegister(5), 1);  // stored as register 80
    EXPECT_EQ(device.record.indoor_temp, 5);
    EXPECT_EQ(Outcome(), -1);
}

TEST_F(RawWriteTest, OtherCodesAllQueryTheOutcome) {
    Write(206, Words({1, 2}));
    AnswerRegister(2);
    // Clears the write and its reset from the log, so that the last check speaks of the queries
    // alone.
    host.Clear();
    // 205, 311 and 802 lie next to codes that do something, and the one byte of input is ignored.
    // Reading does not use the outcome up: the six queries in turn get the same 1.
    for (int code : {0, 999, -1, 205, 802, 311}) {
        int outcome = 0;
        EXPECT_EQ(Control(code, "x", 1, &outcome, 4), 0) << code;
        EXPECT_EQ(outcome, 1) << code;
        EXPECT_EQ(ret_len, 4);
    }
    EXPECT_TRUE(host.log.empty());
}

// Every command forgets the outcome of the one before: after an
// acknowledged write, the next command reads -1 until its own answer comes.
TEST_F(RawWriteTest, EachCommandStartsWithoutAnOutcome) {
    struct Case { int code; std::string input; bool pulse; };
    // The raw inputs give their length because they contain zero bytes, at which a plain literal
    // would end. Low byte first, 2C 01 is register 300 and 07 00 the value 7, so this table
    // assumes a little-endian machine.
    const Case cases[] = {
        {206, std::string("\x2C\x01\x07\x00", 4), false},
        {210, std::string("\x2C\x01\x07\x00\x08\x00", 6), false},
        {310, R"({"signal_id":"6016A2101001","SetValue":"21"})", false},
        {320, "601500201001", true},
    };
    for (const Case& c : cases) {
        // An acknowledged write first brings the outcome to 1, so the -1 read after the command
        // can come from that command alone.
        Write(206, Words({300, 5}));
        AnswerRegister(5);
        ASSERT_EQ(Outcome(), 1);
        ControlText(c.code, c.input);
        EXPECT_EQ(Outcome(), -1) << c.code;
        // A coil press needs two answers, so after the first the outcome must still be open.
        if (c.pulse) {
            AnswerCoils({1});  // the press answered, the release still out
            EXPECT_EQ(Outcome(), -1) << c.code;
        }
    }
}

}  // namespace
