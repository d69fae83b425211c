// RTU framing on a Linux end of the line: frames complete by length and
// CRC whatever pauses split them, noise dropped up to the next silence, and
// what follows a frame that never finished still found.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modbus_frame.h"
#include "rtu_framer.h"
#include "rtu_timing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Rtu(int station, const Bytes& pdu) { return modbus_frame::RtuFrame(station, pdu); }
Bytes Part(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kReadTemp = Rtu(1, {0x03, 0x00, 0x50, 0x00, 0x01});
const Bytes kWriteSetPoints = Rtu(1, {0x10, 0xC4, 0xD9, 0x00, 0x02, 0x04, 0x00, 0xF0, 0x01, 0xF4});
const Bytes kTempAnswer = Rtu(1, {0x03, 0x02, 0x00, 0xED});
const Bytes kNoise = {0x00, 0xFF, 0x55};
// The temperature request with only its CRC's high byte (the last sent)
// wrong.
const Bytes kReadTempBadCrcHigh = [] {
    Bytes b = kReadTemp;
    b.back() ^= 0x01;
    return b;
}();

// What the line brought: bytes after a silence or not, or a silence alone.
struct Step {
    Bytes bytes;
    bool after_silence;
};
Step Quiet() { return {{}, true}; }

struct FramingCase {
    const char* what;
    RtuFramer::Side side;
    std::vector<Step> steps;
    std::vector<Bytes> frames;  // what must come out, in order
};

class RtuFramerTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(RtuFramerTest, TakesTheFramesTheLineHolds) {
    const FramingCase& c = GetParam();
    RtuFramer framer(c.side);
    std::vector<Bytes> frames;
    Bytes frame;
    for (const Step& step : c.steps) {
        if (step.bytes.empty()) framer.MarkSilence();
        // Byte-wise pacing is the harshest: every byte is read on its own.
        else framer.Add(step.bytes.data(), step.bytes.size(), step.after_silence);
        while (framer.Take(frame)) frames.push_back(frame);
    }
    EXPECT_EQ(frames, c.frames) << c.what;
}

std::vector<Step> ByteWise(const Bytes& bytes) {
    std::vector<Step> steps;
    for (std::uint8_t b : bytes) steps.push_back({{b}, false});
    return steps;
}

using Side = RtuFramer::Side;

INSTANTIATE_TEST_SUITE_P(
    Lines, RtuFramerTest,
    ::testing::Values(
        FramingCase{"a request in one read", Side::Requests, {{kReadTemp, true}}, {kReadTemp}},
        FramingCase{"a request split by a pause (an adapter's latency timer)", Side::Requests,
                    {{Part(kReadTemp, 0, 3), true}, {Part(kReadTemp, 3, 8), true}}, {kReadTemp}},
        FramingCase{"a request with a byte count, read byte by byte", Side::Requests,
                    ByteWise(kWriteSetPoints), {kWriteSetPoints}},
        FramingCase{"two requests back to back", Side::Requests,
                    {{Join(kReadTemp, kWriteSetPoints), true}}, {kReadTemp, kWriteSetPoints}},
        FramingCase{"noise, a silence, a request", Side::Requests,
                    {{kNoise, true}, {kReadTemp, true}}, {kReadTemp}},
        FramingCase{"a frame that never finished, a silence, a whole request", Side::Requests,
                    {{Part(kReadTemp, 0, 5), true}, Quiet(), {kReadTemp, true}}, {kReadTemp}},
        FramingCase{"noise that claims 250 more bytes, a silence, a request", Side::Requests,
                    {{{0x01, 0x10, 0x00, 0x00, 0x00, 0x7D, 0xFA}, true}, {kReadTemp, true}}, {kReadTemp}},
        FramingCase{"a broken frame drops what follows it until a silence", Side::Requests,
                    {{Join(Join({0x01}, Part(kReadTemp, 0, 7)), kReadTemp), true}, {kReadTemp, true}},
                    {kReadTemp}},
        FramingCase{"a function of no known length ends at the silence", Side::Requests,
                    {{Rtu(1, {0x41, 0x01}), true}, Quiet()}, {Rtu(1, {0x41, 0x01})}},
        FramingCase{"a function of no known length without a silence is held", Side::Requests,
                    {{Rtu(1, {0x41, 0x01}), true}}, {}},
        FramingCase{"noise, 20 ms of silence, an answer", Side::Answers,
                    {{kNoise, true}, Quiet(), {kTempAnswer, true}}, {kTempAnswer}},
        FramingCase{"noise and an answer in one read make no frame", Side::Answers,
                    {{Join(kNoise, kTempAnswer), true}, Quiet()}, {}},
        FramingCase{"an exception answer", Side::Answers, {{Rtu(1, {0x83, 0x02}), true}},
                    {Rtu(1, {0x83, 0x02})}},
        FramingCase{"an answer read byte by byte", Side::Answers, ByteWise(kTempAnswer), {kTempAnswer}},
        FramingCase{"a frame whose only fault is its CRC's high byte", Side::Requests,
                    {{kReadTempBadCrcHigh, true}, Quiet(), {kReadTemp, true}}, {kReadTemp}},
        FramingCase{"an answer whose only fault is its CRC's high byte", Side::Answers,
                    {{Join(Part(kTempAnswer, 0, kTempAnswer.size() - 1), {static_cast<std::uint8_t>(kTempAnswer.back() ^ 0x80)}), true},
                     Quiet()},
                    {}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A bus that never falls silent costs the framer no more than a frame.
// Four places a frame may start held at once (each after a silence),
// the first two broken: the framer takes the earliest that makes a whole
// frame, then the next, and drops only what made none.
TEST(RtuFramerResyncTest, TheEarliestWholeFrameAfterABrokenOneComesFirst) {
    RtuFramer framer(RtuFramer::Side::Requests);
    framer.Add(kNoise.data(), kNoise.size(), true);
    const Bytes broken = Part(kWriteSetPoints, 0, 6);
    framer.Add(broken.data(), broken.size(), true);
    framer.Add(kReadTemp.data(), kReadTemp.size(), true);
    framer.Add(kWriteSetPoints.data(), kWriteSetPoints.size(), true);
    std::vector<Bytes> frames;
    Bytes frame;
    while (framer.Take(frame)) frames.push_back(frame);
    EXPECT_EQ(frames, (std::vector<Bytes>{kReadTemp, kWriteSetPoints}));
    EXPECT_EQ(framer.dropped(), kNoise.size() + broken.size());
    EXPECT_EQ(framer.pending(), 0u);
}

TEST(RtuFramerBoundsTest, NoiseWithoutSilenceHoldsNoMoreThanAFrame) {
    RtuFramer framer(RtuFramer::Side::Requests);
    Bytes frame;
    const std::uint8_t noise[] = {0x07, 0x41, 0x13, 0x37};
    for (int i = 0; i < 10000; ++i) {
        framer.Add(noise, sizeof noise, false);
        EXPECT_FALSE(framer.Take(frame));
        ASSERT_LE(framer.pending(), 260u);
    }
    EXPECT_GT(framer.dropped(), 39000u);
    framer.Add(kReadTemp.data(), kReadTemp.size(), true);
    ASSERT_TRUE(framer.Take(frame));
    EXPECT_EQ(frame, kReadTemp);
}

// A character is its start bit, data bits, parity bit if any and stop
// bits; the silence between frames is 3.5 of them, a fixed 1.75 ms above
// 19200 baud.
TEST(RtuTimingTest, CharacterTimesAndFrameGapsExactly) {
    struct Case {
        int baud, data_bits;
        char parity;
        int stop_bits;
        long long character_ns, gap_ns;
    };
    const Case cases[] = {
        {9600, 8, 'N', 1, 1041666, 3645831},     // 10 bits
        {9600, 8, 'E', 1, 1145833, 4010415},     // 11 bits
        {9600, 8, 'N', 2, 1145833, 4010415},     // 11 bits
        {1200, 7, 'O', 2, 9166666, 32083331},    // 11 bits
        {19200, 8, 'N', 1, 520833, 1822915},     // the last rate timed by characters
        {38400, 8, 'N', 1, 260416, 1750000},     // fixed above 19200
        {115200, 8, 'E', 1, 95486, 1750000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CharacterTime(c.baud, c.data_bits, c.parity, c.stop_bits).count(), c.character_ns) << c.baud;
        EXPECT_EQ(FrameGap(c.baud, c.data_bits, c.parity, c.stop_bits).count(), c.gap_ns) << c.baud;
    }
}

}  // namespace
