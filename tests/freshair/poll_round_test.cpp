/*
 * Drives a device through its poll round of fourteen reads and checks which requests leave, where
 * each answer is stored, and what the end of the round publishes and saves. RefreshStatus sends
 * the first read in step 11. Each answer then fills its field, moves poll_step on by one and sends
 * the next read, until the answer taken in step 24 ends the round and returns 0 instead of 1.
 * Since poll_step alone decides how an answer is taken, the other tests restart, stall, interrupt
 * or misfeed the round and look at the step and the record afterwards.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The order matters: entry i is the request that leaves in step 11 + i, so "read_registers 80 1"
// belongs to step 11 and "read_bits 30 1" to step 24. Eight single registers come first, then a
// block of twelve coils, then five single coils.
const std::vector<std::string> kRoundRequests = {
    "read_registers 80 1",    "read_registers 66 1",   "read_registers 140 1",
    "read_registers 142 1",   "read_registers 144 1",  "read_registers 50393 1",
    "read_registers 50418 1", "read_registers 3002 1", "read_bits 24576 12",
    "read_bits 22 1",         "read_bits 25 1",        "read_bits 26 1",
    "read_bits 28 1",         "read_bits 30 1",
};

class PollRoundTest : public DeviceTest {
protected:
    // Answers the first `steps` requests of a round with the values of the
    // example round; returns what process_payload said each time.
    std::vector<int> AnswerExampleRound(int steps = 14) {
        // Listed in request order, so 235 answers the read of register 80, 260 the read of 50393
        // and the final 1 the read of 3002.
        const std::uint16_t registers[] = {235, 556, 120, 180, 4321, 260, 500, 1};
        // The fourth of the five alarm coils is the one set. It answers the read of coil 28 and
        // ends up in leak_alarm.
        const std::uint8_t alarms[] = {0, 0, 0, 1, 0};
        std::vector<int> results;
        for (int i = 0; i < steps; ++i) {
            // Answers 0 to 7 are registers, answer 8 is the twelve-coil block, and answers 9 to 13
            // take alarms[0] to alarms[4].
            if (i < 8)
                results.push_back(AnswerRegister(registers[i]));
            else if (i == 8)
                results.push_back(AnswerCoils({1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
            else
                results.push_back(AnswerCoils({alarms[i - 9]}));
        }
        return results;
    }

    // Mirrors the values in AnswerExampleRound, so the two have to be changed together. dev_id and
    // stamp stay zero here, and a caller that compares whole records fills them in first.
    static OrvoFreshAir_Data_t ExampleRecord() {
        OrvoFreshAir_Data_t record{};
        record.indoor_temp = 235;
        record.indoor_humi = 556;
        record.fresh_temp = 120;
        record.mixed_temp = 180;
        record.energy_total = 4321;
        record.temp_set = 260;
        record.humi_set = 500;
        record.unit_state = 1;
        const std::uint8_t outputs[12] = {1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0};
        std::memcpy(record.outputs, outputs, sizeof outputs);
        record.leak_alarm = 1;
        return record;
    }
};

TEST_F(PollRoundTest, FullRoundReadsTheWholeMapAndEndsOnce) {
    device.dev_id = 7;
    device.InitSetting(Json::Value(Json::objectValue));
    testing::internal::CaptureStdout();
    EXPECT_EQ(device.RefreshStatus(), 1);
    EXPECT_EQ(device.poll_step, 11);
    EXPECT_EQ(host.rounds_started, 1) << "the base's RefreshStatus begins the round";
    const auto results = AnswerExampleRound();
    const std::string out = testing::internal::GetCapturedStdout();

    // Thirteen answers return 1 because another request follows; the fourteenth returns 0 because
    // the round is over.
    EXPECT_THAT(results, ElementsAre(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0));
    EXPECT_THAT(host.requests, ElementsAreArray(kRoundRequests));
    // The step is not cleared when the round ends; it stays at 24 until a refresh or a command
    // replaces it.
    EXPECT_EQ(device.poll_step, 24);
    EXPECT_EQ(out, "rvSize is 0\n");

    OrvoFreshAir_Data_t expected = ExampleRecord();
    expected.dev_id = 7;
    expected.stamp = device.record.stamp;  // the time of the round, checked elsewhere
    EXPECT_EQ(RecordBytes(), Bytes(expected));
    ASSERT_EQ(host.published.size(), 1u);
    ASSERT_EQ(host.saved.size(), 1u);
    EXPECT_EQ(host.published[0], RecordBytes());
    EXPECT_EQ(host.saved[0], RecordBytes());
    EXPECT_TRUE(device.data_ready);
}

TEST_F(PollRoundTest, EachStepIsStoredBeforeItsRequestLeaves) {
    // A transport that answers inside the request sees the new step already.
    testing::internal::CaptureStdout();
    device.RefreshStatus();
    AnswerExampleRound();
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(host.steps_at_request,
                ElementsAre(11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24));
}

// Every field from its own answer, each different from all the others, so
// an answer stored in the wrong field, or one never stored, shows.
TEST_F(PollRoundTest, EveryFieldComesFromItsOwnAnswer) {
    // The end of a round prints its rvSize line, so stdout is captured to keep it out of the test
    // log.
    testing::internal::CaptureStdout();
    device.RefreshStatus();
    // The answers run from 0x1101 to 0x8808. The two bytes of each word differ as well, so a word
    // stored with its bytes swapped would show.
    for (std::uint16_t i = 0; i < 8; ++i) AnswerRegister(static_cast<std::uint16_t>(0x1101 * (i + 1)));
    AnswerCoils({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21});
    for (std::uint8_t alarm = 1; alarm <= 5; ++alarm) AnswerCoils({alarm});
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(host.published.size(), 1u);
    const std::vector<std::uint8_t>& bytes = host.published[0];
    for (int i = 0; i < 8; ++i) {
        // dev_id takes bytes 0 to 3, so word i starts at byte 4 + 2 * i, low byte first; the
        // eighth word is in bytes 18 and 19. The shift binds tighter than the OR, so the
        // expression needs no further parentheses.
        const int word = bytes[4 + 2 * i] | bytes[5 + 2 * i] << 8;
        EXPECT_EQ(word, 0x1101 * (i + 1)) << "register answer " << i;
    }
    // The twelve outputs follow the words in bytes 20 to 31, and the five alarms come after them
    // in bytes 32 to 36.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[20 + i], 10 + i) << "output " << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bytes[32 + i], 1 + i) << "alarm " << i;
}

// A command that starts while the round's next request is being handed over
// owns the exchange from then on: its answer is its acknowledgement, and the
// round sends nothing more.
TEST_F(PollRoundTest, ACommandStartedDuringAPollRequestOwnsTheExchange) {
    class CommandingHost : public RecordingHost {
    public:
        // Records the request first and then starts the command from inside the call, so the poll
        // handler that sent the read has not yet returned when poll_step changes under it.
        void ReadRegisters(int address, int count) override {
            RecordingHost::ReadRegisters(address, count);
            // Register 140 is the third read of a round, so the command starts once, after two
            // answers have been stored.
            if (address != 140 || device == nullptr) return;
            const std::uint16_t write[2] = {300, 7};
            int ret_len = 0;
            device->DeviceIoControl(206, write, sizeof write, nullptr, 0, ret_len);
        }
        OrvoFreshAir* device = nullptr;
    } commanding;
    commanding.Attach(device);
    commanding.device = &device;
    device.RefreshStatus();
    EXPECT_EQ(AnswerRegister(235), 1);
    EXPECT_EQ(AnswerRegister(556), 1);  // read 140 leaves, and the command starts in it
    // A handler that stored its own step after sending would overwrite the command's step with 13
    // here, and the echo would then be taken as the answer for register 140.
    EXPECT_EQ(device.poll_step, 206);
    EXPECT_EQ(AnswerRegister(7), 0) << "the write's echo";
    EXPECT_EQ(Outcome(), 1);
    EXPECT_THAT(commanding.requests, ElementsAre("read_registers 80 1", "read_registers 66 1",
                                                 "read_registers 140 1", "write_register 300 7"));
}

TEST_F(PollRoundTest, RefreshMidRoundRestartsAtRegister80) {
    device.RefreshStatus();
    // Six answers move the step from 11 to 17, where the read of register 50418 is outstanding.
    AnswerExampleRound(6);  // registers 80 .. 50393 answered, waiting in step 17
    ASSERT_EQ(device.poll_step, 17);
    host.Clear();

    EXPECT_EQ(device.RefreshStatus(), 1);
    EXPECT_EQ(device.poll_step, 11);
    EXPECT_THAT(host.requests, ElementsAre("read_registers 80 1"));
    // A restart sends the first read again but does not wipe the record. Values from the abandoned
    // round stay, and humi_set is still 0 because its answer had not come.
    EXPECT_EQ(device.record.indoor_temp, 235);
    EXPECT_EQ(device.record.temp_set, 260);
    EXPECT_EQ(device.record.humi_set, 0);
    EXPECT_TRUE(host.published.empty());
}

TEST_F(PollRoundTest, RoundStalledAtTheCoilBlockPublishesNothing) {
    // The 9s are markers: no coil answer arrives in this test, so they must still be there at the
    // end.
    device.record.outputs[0] = 9;
    device.record.leak_alarm = 9;
    device.RefreshStatus();
    AnswerExampleRound(8);
    // Eight answers take the step from 11 to 19, which waits for the twelve coils.
    EXPECT_EQ(device.poll_step, 19);
    EXPECT_EQ(device.record.indoor_temp, 235);
    EXPECT_EQ(device.record.unit_state, 1);
    EXPECT_EQ(device.record.outputs[0], 9);
    EXPECT_EQ(device.record.leak_alarm, 9);
    EXPECT_TRUE(host.published.empty());
    EXPECT_TRUE(host.saved.empty());
    EXPECT_FALSE(device.data_ready);
}

TEST_F(PollRoundTest, ValuesAreStoredRawWhateverTheyAre) {
    device.RefreshStatus();
    // Seven words of all ones fill the registers before the unit state, so the next answer, 4, is
    // the one stored in unit_state.
    for (int i = 0; i < 7; ++i) AnswerRegister(0xFFFF);
    AnswerRegister(4);  // no such unit state
    AnswerCoils({2, 1, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0});
    // The first single coil of the round goes to phase_alarm. A coil value of 2 is kept as 2 and
    // not reduced to 1.
    AnswerCoils({2});
    EXPECT_EQ(device.record.indoor_temp, 0xFFFF);
    EXPECT_EQ(device.record.unit_state, 4);
    EXPECT_EQ(device.record.outputs[0], 2);
    EXPECT_EQ(device.record.outputs[3], 255);
    EXPECT_EQ(device.record.phase_alarm, 2);
}

TEST_F(PollRoundTest, TheStepAloneDecidesNotTheAnswersKind) {
    device.RefreshStatus();
    // A coil answer while register 80 is awaited: word 0 is still taken.
    device.reg_buf[0] = 321;
    // The coil's value differs from the word on purpose: had the handler taken the coil,
    // indoor_temp would be 1 and not 321.
    const std::uint8_t coil = 1;
    EXPECT_EQ(device.AnswerBits(&coil, 1), 1);
    EXPECT_EQ(device.record.indoor_temp, 321);
    EXPECT_EQ(device.poll_step, 12);
}

TEST_F(PollRoundTest, StepsWithoutAHandlerChangeNothing) {
    device.record.indoor_temp = 77;
    // 10 and 25 lie just outside the round's steps 11 to 24, while 310 and 320 are the steps in
    // which a text command waits before it has written anything. An answer in any of these returns
    // 1 and leaves both step and record alone.
    for (int step : {0, 10, 25, 99, 310, 320, 999, -1}) {
        device.poll_step = step;
        const auto before = RecordBytes();
        EXPECT_EQ(AnswerRegister(1234), 1) << step;
        EXPECT_EQ(AnswerCoils({1}), 1) << step;
        EXPECT_EQ(device.poll_step, step);
        EXPECT_EQ(RecordBytes(), before) << step;
    }
    EXPECT_TRUE(host.log.empty());
}

TEST_F(PollRoundTest, ModbusErrorLeavesStepAndRecord) {
    device.RefreshStatus();
    AnswerRegister(235);
    const auto before = RecordBytes();
    testing::internal::CaptureStdout();
    EXPECT_EQ(device.AnswerError(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
    // One answer was stored, so the step is 12. The error does not advance it, and register 66 is
    // still the one awaited.
    EXPECT_EQ(device.poll_step, 12);
    EXPECT_EQ(RecordBytes(), before);
}

TEST_F(PollRoundTest, DeviceWithNothingAttachedIsSafe) {
    // No host is attached to this device, so the whole round, including its publish and save, has
    // to run without one.
    OrvoFreshAir lone;
    testing::internal::CaptureStdout();
    lone.RefreshStatus();
    const std::uint16_t word = 5;
    for (int i = 0; i < 8; ++i) lone.AnswerRegisters(&word, 1);
    const std::uint8_t coils[12] = {};
    // The first coil answer is the block of twelve and the other five carry one coil each, which
    // makes fourteen answers with the eight words above.
    for (int i = 0; i < 6; ++i) lone.AnswerBits(coils, i == 0 ? 12 : 1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(lone.data_ready);
    EXPECT_EQ(lone.record.indoor_temp, 5);
}

}  // namespace
