// The Modbus TCP server's wire form: frames taken off a client's bytes,
// requests judged, unit ids mapped to stations, answers framed.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inputs/modbus_server/mbap_request.h"
#include "row_name.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Read one holding register at 50393 of unit 1, transaction 0x0102.
const Bytes kRead = {0x01, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0xC4, 0xD9, 0x00, 0x01};

struct FrameRow {
    const char* what;
    Bytes bytes;
    MbapFrame frame;
    std::size_t used;  // for a whole frame
};

class MbapFrameTest : public ::testing::TestWithParam<FrameRow> {};

TEST_P(MbapFrameTest, TheFrontOfTheBytesIsOneFrameOrNotYet) {
    const FrameRow& row = GetParam();
    MbapRequest request;
    std::size_t used = 0;
    EXPECT_EQ(TakeMbapRequest(row.bytes.data(), row.bytes.size(), request, used), row.frame);
    if (row.frame != MbapFrame::Whole) return;
    EXPECT_EQ(used, row.used);
    EXPECT_EQ(request.transaction, 0x0102);
    EXPECT_EQ(request.unit, 1);
    EXPECT_EQ(request.pdu, Bytes(row.bytes.begin() + 7, row.bytes.begin() + static_cast<long>(used)));
}

Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MbapFrameTest,
    ::testing::Values(
        FrameRow{"a whole read", kRead, MbapFrame::Whole, 12},
        FrameRow{"two back to back: the first", Joined(kRead, kRead), MbapFrame::Whole, 12},
        FrameRow{"the header alone", Bytes(kRead.begin(), kRead.begin() + 7), MbapFrame::Incomplete, 0},
        FrameRow{"one byte short", Bytes(kRead.begin(), kRead.end() - 1), MbapFrame::Incomplete, 0},
        FrameRow{"nothing", {}, MbapFrame::Incomplete, 0},
        FrameRow{"another protocol id", {0x01, 0x02, 0x00, 0x01, 0x00, 0x06, 0x01, 0x03, 0, 0, 0, 1},
                 MbapFrame::Broken, 0},
        FrameRow{"a length with no function", {0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01}, MbapFrame::Broken, 0},
        FrameRow{"a length past 260 bytes", {0x01, 0x02, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x03}, MbapFrame::Broken, 0},
        FrameRow{"the longest frame", Joined({0x01, 0x02, 0x00, 0x00, 0x00, 0xFE, 0x01}, Bytes(253, 0x10)),
                 MbapFrame::Whole, 260}),
    NamedBy(&FrameRow::what));

struct JudgeRow {
    const char* what;
    Bytes pdu;
    bool writes;
    RequestJudgement::Kind kind;
    std::uint8_t exception;
};

class JudgeRequestTest : public ::testing::TestWithParam<JudgeRow> {};

TEST_P(JudgeRequestTest, EachFunctionIsReadWrittenOrRefused) {
    const JudgeRow& row = GetParam();
    const RequestJudgement judged = JudgeRequest(row.pdu, row.writes);
    EXPECT_EQ(judged.kind, row.kind);
    EXPECT_EQ(judged.exception, row.exception);
}

using Kind = RequestJudgement::Kind;
INSTANTIATE_TEST_SUITE_P(
    Requests, JudgeRequestTest,
    ::testing::Values(
        JudgeRow{"03 one register", {0x03, 0xC4, 0xD9, 0x00, 0x01}, false, Kind::Read, 0},
        JudgeRow{"04 input registers", {0x04, 0x00, 0x00, 0x00, 0x7D}, false, Kind::Read, 0},
        JudgeRow{"01 2000 coils", {0x01, 0x00, 0x00, 0x07, 0xD0}, false, Kind::Read, 0},
        JudgeRow{"02 inputs", {0x02, 0x00, 0x00, 0x00, 0x05}, false, Kind::Read, 0},
        JudgeRow{"03 126 registers", {0x03, 0x00, 0x00, 0x00, 0x7E}, false, Kind::Refused, 0x03},
        JudgeRow{"03 no register", {0x03, 0x00, 0x00, 0x00, 0x00}, false, Kind::Refused, 0x03},
        JudgeRow{"03 past the last address", {0x03, 0xFF, 0xFF, 0x00, 0x02}, false, Kind::Refused, 0x03},
        JudgeRow{"03 cut short", {0x03, 0x00, 0x00, 0x00}, false, Kind::Refused, 0x03},
        JudgeRow{"06 with writes off", {0x06, 0xC4, 0xD9, 0x00, 0xF0}, false, Kind::Refused, 0x01},
        JudgeRow{"06 with writes on", {0x06, 0xC4, 0xD9, 0x00, 0xF0}, true, Kind::Write, 0},
        JudgeRow{"05 a coil on", {0x05, 0x00, 0x05, 0xFF, 0x00}, true, Kind::Write, 0},
        JudgeRow{"05 a coil value that is none", {0x05, 0x00, 0x05, 0x12, 0x34}, true, Kind::Refused, 0x03},
        JudgeRow{"10 two registers", {0x10, 0xC4, 0xD9, 0x00, 0x02, 0x04, 0x00, 0xF0, 0x01, 0xF4}, true, Kind::Write, 0},
        JudgeRow{"10 a byte count that lies", {0x10, 0xC4, 0xD9, 0x00, 0x02, 0x03, 0x00, 0xF0, 0x01}, true,
                 Kind::Refused, 0x03},
        JudgeRow{"0F coils", {0x0F, 0x00, 0x00, 0x00, 0x0A, 0x02, 0xFF, 0x03}, true, Kind::Write, 0},
        JudgeRow{"08 diagnostics", {0x08, 0x00, 0x00, 0x12, 0x34}, true, Kind::Refused, 0x01},
        JudgeRow{"2B the device's identity", {0x2B, 0x0E, 0x01, 0x00}, true, Kind::Refused, 0x01},
        JudgeRow{"no function", {}, true, Kind::Refused, 0x01}),
    NamedBy(&JudgeRow::what));

TEST(MbapStationTest, AUnitIdNamesAConfiguredStationOrTheOnlyOne) {
    EXPECT_EQ(StationOf(2, {1, 2}), 2);
    EXPECT_EQ(StationOf(3, {1, 2}), std::nullopt);
    EXPECT_EQ(StationOf(0, {1, 2}), std::nullopt) << "0 means the only unit, and there are two";
    EXPECT_EQ(StationOf(255, {1, 2}), std::nullopt);
    EXPECT_EQ(StationOf(0, {5}), 5);
    EXPECT_EQ(StationOf(255, {5}), 5);
}

TEST(MbapAnswerTest, AnswersCarryTheRequestsTransactionAndUnit) {
    MbapRequest request;
    std::size_t used = 0;
    ASSERT_EQ(TakeMbapRequest(kRead.data(), kRead.size(), request, used), MbapFrame::Whole);
    const std::uint8_t pdu[] = {0x03, 0x02, 0x00, 0xF0};
    EXPECT_EQ(MbapAnswer(request, pdu, sizeof pdu), (Bytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x00, 0xF0}));
    EXPECT_EQ(MbapException(request, kTargetFailedToRespond),
              (Bytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x0B}));
}

}  // namespace
