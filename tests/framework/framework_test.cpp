// The framework stand-in's host side: raw response PDUs checked against the
// outstanding request and decoded into the buffers a driver reads.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "null_host.h"
#include "sp_modbus.h"
#include "row_name.h"

namespace {

using ::testing::ElementsAre;

// Records what the framework hands the driver.
class ProbeDevice : public SPModbus {
public:
    // Members are constructed before this body runs, so host is already live when its address is
    // handed over, although it is declared last.
    ProbeDevice() { AttachTransport(&host); }
    int process_payload(tab_type table, unsigned int count) override {
        // The table is logged as its enum number, 0 for coils and 2 for holding registers, so
        // "2:2" means two words of holding registers.
        calls.push_back(std::to_string(table) + ":" + std::to_string(count));
        return 1;
    }
    int on_error() override {
        calls.push_back("error");
        return 0;
    }
    // Takes a bare PDU, function code first, with no station or CRC. The vector is a copy because
    // process wants a pointer to bytes it may change; an empty PDU goes in as a null pointer with
    // size 0.
    int Feed(std::vector<std::uint8_t> pdu) {
        return process(pdu.empty() ? nullptr : pdu.data(), static_cast<unsigned int>(pdu.size()));
    }
    // Pure virtual in the device interface, so the probe must define it to be instantiable; these
    // tests never call it.
    int DeviceIoControl(int, const void*, int, void*, int, int& ret_len) override {
        ret_len = 0;
        return -1;
    }
    std::vector<std::string> calls;
    NullHost host;
};

// The byte count of 4 becomes a count of 2 words for the driver. High byte first, 0x00 0xEB is
// 235; swapped bytes would give 0xEB00.
TEST(FrameworkProcessTest, ReadRegistersAreBigEndianWords) {
    ProbeDevice device;
    device.modbus_read_registers(80, 2);
    EXPECT_EQ(device.Feed({0x03, 0x04, 0x00, 0xEB, 0x12, 0x34}), 1);
    EXPECT_EQ(device.reg_buf[0], 235);
    EXPECT_EQ(device.reg_buf[1], 0x1234);
    EXPECT_THAT(device.calls, ElementsAre("2:2"));
}

TEST(FrameworkProcessTest, ReadCoilsAreOneBytePerCoilLowBitFirst) {
    ProbeDevice device;
    // A marker just past the 12 coils asked for. The answer's two data bytes hold 16 bits, and the
    // 9 survives only if the four padding bits are not unpacked into the buffer.
    device.bit_buf[12] = 9;
    device.modbus_read_bits(0x6000, 12);
    EXPECT_EQ(device.Feed({0x01, 0x02, 0xC5, 0x00}), 1);  // 1 0 1 0 0 0 1 1, then 0 ...
    EXPECT_THAT(std::vector<int>(device.bit_buf, device.bit_buf + 13),
                ElementsAre(1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 9));
    EXPECT_THAT(device.calls, ElementsAre("0:12")) << "the coils asked for, no more";
}

// One device goes through all five writes, so each answer must also clear its request for the next
// one to be accepted. Addresses are high byte first: 0xC4D9 is 50393, 0x01F4 is 500 and 0x012C is
// 300.
TEST(FrameworkProcessTest, WriteEchoes) {
    ProbeDevice device;
    device.modbus_write_register(0xC4D9, 260);
    device.Feed({0x06, 0xC4, 0xD9, 0x01, 0x04});
    EXPECT_EQ(device.reg_buf[0], 260) << "single write: the echoed value in word 0";
    const unsigned short values[3] = {1, 2, 3};
    device.modbus_write_registers(500, 3, values);
    device.Feed({0x10, 0x01, 0xF4, 0x00, 0x03});
    EXPECT_EQ(device.reg_buf[0], 16) << "multiple write: function code, then count";
    EXPECT_EQ(device.reg_buf[1], 3);
    device.modbus_write_register(300, 5);
    // The address matches and only the value differs, 6 for the 5 written, so the echo is still
    // delivered. Coil echoes are stricter: a wrong coil value is dropped, as the mismatch table
    // below shows.
    device.Feed({0x06, 0x01, 0x2C, 0x00, 0x06});
    EXPECT_EQ(device.reg_buf[0], 6) << "a register's wrong value is the driver's to judge";
    device.modbus_write_registers(500, 3, values);
    device.Feed({0x10, 0x01, 0xF4, 0x00, 0x02});
    EXPECT_EQ(device.reg_buf[1], 2) << "so is a multiple write's wrong count";
    device.modbus_write_bit(1, 1);
    device.Feed({0x05, 0x00, 0x01, 0xFF, 0x00});
    // A multiple write reports two words, function code and count, however many registers were
    // written. No "error" in the list proves that none of the five echoes was dropped.
    EXPECT_THAT(device.calls, ElementsAre("2:1", "2:2", "2:1", "2:2", "0:1"));
}

// The request outstanding, and an answer that is not its answer: dropped,
// noted on the error path, and the request still waits for its own.
struct MismatchCase {
    const char* what;
    // Filled in the order function, address, count, value. A coil's value is in wire form, 0xFF00
    // for on and 0 for off; function 0 stands for no request at all.
    ModbusRequest request;
    std::vector<std::uint8_t> pdu;
};

class FrameworkMismatchTest : public ::testing::TestWithParam<MismatchCase> {};

// Issues the row's request through the device so that it is truly outstanding, feeds the wrong
// answer, then puts the same pair to AnswerMatches directly, so the device and the bare check must
// agree.
TEST_P(FrameworkMismatchTest, IsDroppedAndTheRequestStaysOutstanding) {
    const MismatchCase& c = GetParam();
    ProbeDevice device;
    device.reg_buf[0] = 235;
    switch (c.request.function) {
        case 0x03: device.modbus_read_registers(c.request.address, c.request.count); break;
        case 0x01: device.modbus_read_bits(c.request.address, c.request.count); break;
        case 0x06: device.modbus_write_register(c.request.address, c.request.value); break;
        case 0x05: device.modbus_write_bit(c.request.address, c.request.value); break;
        case 0x10: {
            // Four values because the multiple-write rows ask for a count of 4; a row with a
            // larger count needs a longer array here.
            const unsigned short values[4] = {1, 2, 3, 4};
            device.modbus_write_registers(c.request.address, c.request.count, values);
            break;
        }
        default: break;  // nothing outstanding
    }
    // The high bit of the function code marks an exception. The emptiness test must come first,
    // since the "empty" row has no byte 0 to look at.
    const bool exception = !c.pdu.empty() && (c.pdu[0] & 0x80);
    // A dropped answer leaves its request outstanding: the exchange goes
    // on. An exception ends it, and so does an answer with nothing asked.
    EXPECT_EQ(device.Feed(c.pdu), exception || c.request.function == 0 ? 0 : 1) << c.what;
    EXPECT_THAT(device.calls, ElementsAre("error")) << c.what;
    EXPECT_EQ(device.reg_buf[0], 235) << c.what;
    // An exception is the answer, only not a good one: the request is over.
    EXPECT_EQ(device.OutstandingRequest().function, exception ? 0 : c.request.function) << c.what;
    // A well-formed exception such as 0x83 0x02 does match its request, so the refusal expected
    // below would not hold for it.
    if (exception) return;
    char why[96] = "";
    EXPECT_FALSE(AnswerMatches(c.request, c.pdu.data(), c.pdu.size(), why, sizeof why)) << c.what;
    EXPECT_STRNE(why, "") << c.what;
}

// Many rows are right in all but one respect, so a single check has to catch them. The echo of
// another address carries the correct 1234 (0x04D2) but names 301 (0x012D) instead of 300; the
// coil echo swaps just the function code; 12 coils need two data bytes and get one.
INSTANTIATE_TEST_SUITE_P(
    Answers, FrameworkMismatchTest,
    ::testing::Values(
        MismatchCase{"byte count 0 for one register", {0x03, 66, 1, 0}, {0x03, 0x00}},
        MismatchCase{"two words for one register", {0x03, 66, 1, 0}, {0x03, 0x04, 0, 1, 0, 2}},
        MismatchCase{"a byte beyond the count", {0x03, 66, 1, 0}, {0x03, 0x02, 0, 1, 0}},
        MismatchCase{"8 coils for 12", {0x01, 0x6000, 12, 0}, {0x01, 0x01, 0xC5}},
        MismatchCase{"another function", {0x03, 66, 1, 0}, {0x01, 0x01, 0x01}},
        MismatchCase{"a read answer to a write", {0x06, 300, 1, 5}, {0x03, 0x02, 0x00, 0xEB}},
        MismatchCase{"a write echo to a read", {0x03, 80, 1, 0}, {0x06, 0x00, 0x50, 0x00, 0xEB}},
        MismatchCase{"a short echo", {0x05, 1, 1, 0xFF00}, {0x05, 0x00, 0x01}},
        MismatchCase{"a coil write echoed by a register write", {0x05, 1, 1, 0xFF00},
                     {0x06, 0x00, 0x01, 0xFF, 0x00}},
        MismatchCase{"a register write echoed by a coil write", {0x06, 300, 1, 0},
                     {0x05, 0x01, 0x2C, 0x00, 0x00}},
        MismatchCase{"a multiple write echoed by a multiple coil write", {0x10, 500, 4, 0},
                     {0x0F, 0x01, 0xF4, 0x00, 0x04}},
        MismatchCase{"a multiple write echoed by a single one", {0x10, 500, 4, 0},
                     {0x06, 0x01, 0xF4, 0x00, 0x04}},
        MismatchCase{"a register echo of another address", {0x06, 300, 1, 1234},
                     {0x06, 0x01, 0x2D, 0x04, 0xD2}},
        MismatchCase{"a coil echo of another coil", {0x05, 1, 1, 0xFF00},
                     {0x05, 0x00, 0x02, 0xFF, 0x00}},
        MismatchCase{"a coil echo of the release to the press", {0x05, 1, 1, 0xFF00},
                     {0x05, 0x00, 0x01, 0x00, 0x00}},
        MismatchCase{"a multiple write echo of another address", {0x10, 500, 4, 0},
                     {0x10, 0x01, 0xF5, 0x00, 0x04}},
        MismatchCase{"nothing outstanding", {0, 0, 0, 0}, {0x03, 0x02, 0x00, 0xEB}},
        MismatchCase{"exception", {0x03, 80, 1, 0}, {0x83, 0x02}},
        MismatchCase{"empty", {0x03, 80, 1, 0}, {}}),
    NamedBy(&MismatchCase::what));

// Exception answers: the answer to the request only when its function is
// the request's with the high bit and it carries one code.
TEST(FrameworkAnswerTest, ExceptionAnswersExactly) {
    struct Case {
        const char* what;
        ModbusRequest request;
        std::vector<std::uint8_t> pdu;
        bool matches;
        const char* why;
    };
    // The expected function is the request's with 0x80 added: 0x03 gives 0x83 and 0x06 gives 0x86,
    // so 0x90, which belongs to 0x10, is refused for a single write. Reasons print function codes
    // in hexadecimal.
    const Case cases[] = {
        {"read, exception 2", {0x03, 80, 1, 0}, {0x83, 0x02}, true, ""},
        {"write, exception 3", {0x06, 300, 1, 5}, {0x86, 0x03}, true, ""},
        {"coil write, exception 4", {0x05, 1, 1, 0xFF00}, {0x85, 0x04}, true, ""},
        {"an exception with a byte too many", {0x03, 80, 1, 0}, {0x83, 0x02, 0x00}, false,
         "exception answer of 3 bytes, 2 expected"},
        {"an exception without its code", {0x03, 80, 1, 0}, {0x83}, false, "exception answer of 1 bytes, 2 expected"},
        {"another function's exception", {0x03, 80, 1, 0}, {0x81, 0x02}, false, "function 81, FC03 asked"},
        {"a multiple write's exception to a single write", {0x06, 300, 1, 5}, {0x90, 0x02}, false,
         "function 90, FC06 asked"},
    };
    for (const Case& c : cases) {
        char why[96] = "";
        EXPECT_EQ(AnswerMatches(c.request, c.pdu.data(), c.pdu.size(), why, sizeof why), c.matches) << c.what;
        // Compares the whole reason, and for a match requires that it stays empty.
        EXPECT_STREQ(why, c.why) << c.what;
    }
}

// The first answer ends the request, so the second finds nothing outstanding: it returns 0, goes
// to on_error, and its 236 (0x00EC) never replaces the 235 in the buffer.
TEST(FrameworkProcessTest, AnAnswerCountsOnce) {
    ProbeDevice device;
    device.modbus_read_registers(80, 1);
    EXPECT_EQ(device.Feed({0x03, 0x02, 0x00, 0xEB}), 1);
    EXPECT_EQ(device.Feed({0x03, 0x02, 0x00, 0xEC}), 0) << "sent twice";
    EXPECT_EQ(device.reg_buf[0], 235);
    EXPECT_THAT(device.calls, ElementsAre("2:1", "error"));
}

// Hands over values without a request or a PDU, more than the buffers hold. The count reported is
// cut along with the data, 500 words to 125 and 5000 bits to 2000, so a driver that loops up to
// the count stays inside reg_buf and bit_buf.
TEST(FrameworkAnswerTest, LongAnswersAreCutToTheBuffers) {
    ProbeDevice device;
    std::vector<std::uint16_t> words(500, 7);
    device.AnswerRegisters(words.data(), words.size());
    std::vector<std::uint8_t> bits(5000, 1);
    device.AnswerBits(bits.data(), bits.size());
    EXPECT_THAT(device.calls, ElementsAre("2:125", "0:2000"));
}

}  // namespace
