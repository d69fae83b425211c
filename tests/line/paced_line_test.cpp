// orvo-host and orvo-sim over a serial line at real speed: a relay paces
// every byte at 10 bit times of the baud rate, each direction on its own
// wire, and notes when each frame was on the line. Every request and every
// answer must follow 3.5 characters of silence (1.75 ms above 19200 baud),
// and no round can be quicker than its characters. Both are floors that a
// loaded machine only lengthens; how long a round takes against the
// line-time model is printed, a figure for the README, not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "paced_line.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using Ms = std::chrono::duration<double, std::milli>;

// A round: 14 requests of 8 bytes; 8 register answers of 7, the 12-coil
// answer of 7 and 5 single-coil answers of 6.
constexpr int kFramesPerRound = 28;
constexpr int kCharactersPerRound = 14 * 8 + 8 * 7 + 7 + 5 * 6;
constexpr int kTurnaroundMs = 5;

double GapMs(int baud) { return baud > 19200 ? 1.75 : 3.5 * 10000.0 / baud; }
// The model: every character, and the silence before each frame.
double ModelRoundMs(int baud) { return kCharactersPerRound * 10000.0 / baud + kFramesPerRound * GapMs(baud); }

class PacedLineTest : public ::testing::TestWithParam<int> {};

TEST_P(PacedLineTest, FramesKeepTheSilenceAndNoRoundBeatsItsCharacters) {
    const int baud = GetParam();
    const std::string rate = std::to_string(baud);
    // In the armhf suite's mixed run the host is the armhf one, under the
    // emulator, and the unit the native simulator.
    BackgroundProcess unit(SimCommand({"--pty", "--steady", "--baud", rate, "--turnaround-ms",
                                       std::to_string(kTurnaroundMs)}));
    ASSERT_THAT(unit.first_line(), HasSubstr("/dev/")) << unit.Errors();
    PacedLine line(unit.first_line(), baud);
    ASSERT_TRUE(line.ok());
    constexpr int kRounds = 3;
    const ProcessResult run = RunProcess(HostCommand({"--rtu", line.master_path(), "--baud", rate,
                                                      "--rounds", std::to_string(kRounds), "--interval", "0",
                                                      "--format", "jsonl"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_EQ(Lines(run.out).size(), static_cast<std::size_t>(kRounds));

    const std::vector<PacedLine::Frame> frames = line.Frames();
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kRounds * kFramesPerRound));
    const double floor_ms = GapMs(baud) * 0.98;  // the relay's clock, to a few microseconds
    double least = 1e9;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const double silence = Ms(frames[i].start - frames[i - 1].end).count();
        least = std::min(least, silence);
        EXPECT_GE(silence, floor_ms) << "frame " << i << " ("
                                     << (frames[i].direction == PacedLine::ToUnit ? "request" : "answer")
                                     << ") after " << silence << " ms of silence";
        EXPECT_NE(frames[i].direction, frames[i - 1].direction) << "frame " << i;
    }
    const double expected = ModelRoundMs(baud) + 14 * kTurnaroundMs;
    for (int r = 0; r < kRounds; ++r) {
        const auto& first = frames[static_cast<std::size_t>(r * kFramesPerRound)];
        const auto& last = frames[static_cast<std::size_t>(r * kFramesPerRound + kFramesPerRound - 1)];
        const double round_ms = Ms(last.end - first.start).count();
        EXPECT_GE(round_ms, kCharactersPerRound * 10000.0 / baud) << "faster than its characters";
        std::printf("%d baud: round %d took %.1f ms (model %.1f ms with the turnarounds); least silence %.2f ms\n",
                    baud, r + 1, round_ms, expected, least);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PacedLineTest, ::testing::Values(9600, 19200, 115200),
                         [](const auto& info) { return std::to_string(info.param) + "Baud"; });

}  // namespace
