// The framework stand-in's host side: raw response PDUs decoded into the
// buffers a driver reads, and the step-by-step answers reaching it.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sp_modbus.h"

namespace {

using ::testing::ElementsAre;

// Records what the framework hands the driver.
class ProbeDevice : public SPModbus {
public:
    // Logs the table's number and the count, as in "2:2" for two registers. The 1 it returns is
    // what process hands back to Feed.
    int process_payload(tab_type table, unsigned int count) override {
        calls.push_back(std::to_string(table) + ":" + std::to_string(count));
        return 1;
    }
    // Its 0 likewise becomes the result of process, which tells a rejected frame from a decoded
    // one.
    int on_error() override {
        calls.push_back("error");
        return 0;
    }
    int Feed(std::vector<std::uint8_t> pdu) {
        return process(pdu.data(), static_cast<unsigned int>(pdu.size()));
    }
    int DeviceIoControl(int, const void*, int, void*, int, int& ret_len) override {
        ret_len = 0;
        return -1;
    }
    std::vector<std::string> calls;
};

TEST(FrameworkProcessTest, ReadRegistersAreBigEndianWords) {
    ProbeDevice device;
    // The byte count 04 makes two words, high byte first: 00 EB is 235.
    EXPECT_EQ(device.Feed({0x03, 0x04, 0x00, 0xEB, 0x12, 0x34}), 1);
    EXPECT_EQ(device.reg_buf[0], 235);
    EXPECT_EQ(device.reg_buf[1], 0x1234);
    EXPECT_THAT(device.calls, ElementsAre("2:2"));
}

TEST(FrameworkProcessTest, ReadCoilsAreOneBytePerCoilLowBitFirst) {
    ProbeDevice device;
    // C5 is 1100 0101 in binary, read from the lowest bit up. The count handed on is 16, two whole
    // bytes, because the answer does not say how many coils were asked for; a driver that wanted
    // 12 must ignore the rest.
    EXPECT_EQ(device.Feed({0x01, 0x02, 0xC5, 0x00}), 1);  // 1 0 1 0 0 0 1 1, then 0 ...
    EXPECT_THAT(std::vector<int>(device.bit_buf, device.bit_buf + 12),
                ElementsAre(1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0));
    EXPECT_THAT(device.calls, ElementsAre("0:16"));
}

TEST(FrameworkProcessTest, WriteEchoes) {
    ProbeDevice device;
    // The address C4 D9 is not what lands in word 0; the value 01 04 is, which makes 260.
    device.Feed({0x06, 0xC4, 0xD9, 0x01, 0x04});
    EXPECT_EQ(device.reg_buf[0], 260) << "single write: the echoed value in word 0";
    device.Feed({0x10, 0x01, 0xF4, 0x00, 0x03});
    EXPECT_EQ(device.reg_buf[0], 16) << "multiple write: function code, then count";
    EXPECT_EQ(device.reg_buf[1], 3);
}

TEST(FrameworkProcessTest, ExceptionsAndBrokenFramesAreErrors) {
    const std::vector<std::vector<std::uint8_t>> broken = {
        {0x83, 0x02},            // exception: illegal data address
        {},                      // nothing
        {0x03},                  // no byte count
        {0x03, 0x04, 0x00},      // fewer bytes than counted
        {0x06, 0x00, 0x01},      // truncated echo
        {0x2B, 0x0E, 0x01},      // a function nobody asked for
    };
    for (const auto& pdu : broken) {
        // A new device for each frame, so that the log must hold exactly one error.
        ProbeDevice device;
        auto copy = pdu;
        // An empty frame is passed as a null pointer with size 0, so process has to look at the
        // size before it reads the function code.
        EXPECT_EQ(device.process(copy.empty() ? nullptr : copy.data(),
                                 static_cast<unsigned int>(copy.size())),
                  0);
        EXPECT_THAT(device.calls, ElementsAre("error"));
    }
}

TEST(FrameworkAnswerTest, LongAnswersAreCutToTheBuffers) {
    ProbeDevice device;
    // Both inputs exceed what one Modbus read can carry, 125 registers or 2000 coils, and the
    // counts handed on are cut to those limits.
    std::vector<std::uint16_t> words(500, 7);
    device.AnswerRegisters(words.data(), words.size());
    std::vector<std::uint8_t> bits(5000, 1);
    device.AnswerBits(bits.data(), bits.size());
    EXPECT_THAT(device.calls, ElementsAre("2:125", "0:2000"));
}

}  // namespace
