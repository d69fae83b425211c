// Answers as a unit and a shared line deliver them, through the host's
// process call: a stray answer, a short one, one sent twice, echoes that
// name another address, value or write, late echoes of an earlier command. Each sequence ends in the outcome
// the command must report, and a coil press is always released.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "gateway_words.h"

namespace {

using ::testing::Contains;
using Pdu = std::vector<std::uint8_t>;

// Declared ahead because the two types need each other: the fixture takes SequenceCase as its
// parameter, and a SequenceCase holds a function that takes the fixture.
struct SequenceCase;

// Public wrappers over the fixture's helpers, so that the start functions, which stand outside the
// class, can drive the device.
class AnswerSequenceTest : public DeviceTest, public ::testing::WithParamInterface<SequenceCase> {
public:
    void Poll() { device.RefreshStatus(); }
    void Command(int code, const std::string& in) { ControlText(code, in); }
    // The answer comes in as a copy, so whatever process does with its buffer leaves the case
    // table as it was. A Pdu begins at the function code, with no unit address before it and no
    // checksum after it.
    void Feed(Pdu pdu) { device.process(pdu.data(), static_cast<unsigned int>(pdu.size())); }
};

struct SequenceCase {
    const char* what;
    std::function<void(AnswerSequenceTest&)> start;  // what is outstanding before the answers
    std::vector<Pdu> answers;
    // 1 when the unit confirmed the command, -1 while nothing has confirmed it or when the unit
    // refused, 3 when a raw write's answer does not match, -2 for the same on a 310.
    int outcome;
    const char* request;  // one the device must have sent, when not empty
};

// Register 300 is 0x012C and 1234 is 0x04D2, so the one right echo is 06 01 2C 04 D2; the cases
// below change one part of it at a time.
void Write206(AnswerSequenceTest& t) { t.Command(206, GatewayWords({300, 1234})); }
// Four registers from 500 (0x01F4): the acknowledgement carries the address and the count, 10 01
// F4 00 04, not the values.
void Write210(AnswerSequenceTest& t) { t.Command(210, GatewayWords({500, 1, 2, 3, 4})); }
// A press takes two writes: coil 1 on (FF 00) and, once that is echoed, coil 1 off (00 00). The
// outcome waits for the second echo.
void PressCoil1(AnswerSequenceTest& t) { t.Command(320, "601500201001"); }

TEST_P(AnswerSequenceTest, EndsInTheOutcomeTheUnitGave) {
    const SequenceCase& c = GetParam();
    c.start(*this);
    for (const Pdu& pdu : c.answers) Feed(pdu);
    EXPECT_EQ(Outcome(), c.outcome) << c.what;
    // An empty string means that the case makes no claim about the requests.
    if (*c.request) {
        EXPECT_THAT(host.requests, Contains(c.request)) << c.what;
    }
}

// Wrong answers are of two kinds here. One that cannot belong to the request (other function,
// address or length) is passed over and the command goes on waiting; one that does belong but
// carries another value or count ends it as a mismatch. An exception, the function code with 0x80
// added, ends it too: after 86 02 even the right echo leaves -1.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AnswerSequenceTest,
    ::testing::Values(
        SequenceCase{"a poll read outstanding, then 206; the read's stray answer comes first",
                     [](AnswerSequenceTest& t) {
                         // The order matters: the read goes out first, so its answer, 235 in one
                         // register, arrives while 206 is the command waiting.
                         t.Poll();
                         Write206(t);
                     },
                     {{0x03, 0x02, 0x00, 0xEB}, {0x06, 0x01, 0x2C, 0x04, 0xD2}}, 1, ""},
        SequenceCase{"a short echo, then the right one", Write206,
                     {{0x06, 0x01, 0x2C, 0x04}, {0x06, 0x01, 0x2C, 0x04, 0xD2}}, 1, ""},
        SequenceCase{"the echo twice", Write206,
                     {{0x06, 0x01, 0x2C, 0x04, 0xD2}, {0x06, 0x01, 0x2C, 0x04, 0xD2}}, 1, ""},
        SequenceCase{"206: an echo naming another address, then the right echo", Write206,
                     {{0x06, 0x01, 0x2D, 0x04, 0xD2}, {0x06, 0x01, 0x2C, 0x04, 0xD2}}, 1, ""},
        SequenceCase{"206: an echo naming another address alone answers nothing", Write206,
                     {{0x06, 0x01, 0x2D, 0x04, 0xD2}}, -1, ""},
        SequenceCase{"206: another value echoed", Write206, {{0x06, 0x01, 0x2C, 0x04, 0xD1}}, 3, ""},
        SequenceCase{"206: an exception", Write206, {{0x86, 0x02}, {0x06, 0x01, 0x2C, 0x04, 0xD2}}, -1, ""},
        SequenceCase{"a coil-1 release outstanding, then 206 {300, 0}: the late release echo is "
                     "not 206's, and the unit's refusal is",
                     [](AnswerSequenceTest& t) {
                         // The echo of the press makes the device send the release, whose own echo
                         // is still due when 206 takes over.
                         PressCoil1(t);
                         t.Feed({0x05, 0x00, 0x01, 0xFF, 0x00});
                         // Zero is chosen because the late release echo carries 00 00 as well:
                         // judged by value alone, it would pass for a successful write.
                         t.Command(206, GatewayWords({300, 0}));
                     },
                     {{0x05, 0x00, 0x01, 0x00, 0x00}, {0x86, 0x02}}, -1, "write_register 300 0"},
        SequenceCase{"320: the press echo twice is not the release's answer, the unit's refusal is",
                     PressCoil1,
                     {{0x05, 0x00, 0x01, 0xFF, 0x00}, {0x05, 0x00, 0x01, 0xFF, 0x00}, {0x85, 0x04}}, -1,
                     "write_bit 1 0"},
        SequenceCase{"210: a late coil echo, then the unit's own echo", Write210,
                     {{0x05, 0x00, 0x01, 0x00, 0x00}, {0x10, 0x01, 0xF4, 0x00, 0x04}}, 1, ""},
        SequenceCase{"210: another count acknowledged",
                     Write210,
                     {{0x10, 0x01, 0xF4, 0x00, 0x03}}, 3, ""},
        SequenceCase{"310: the set point echoed with another value",
                     [](AnswerSequenceTest& t) {
                         // The answer below names register 0xC4D9 with 0x00EF, which is 239. The
                         // address fits, so the value decides, and a 310 reports this as -2 where
                         // 206 and 210 report 3.
                         t.Command(310, R"({"signal_id":"6016A2101001","SetValue":"24"})");
                     },
                     {{0x06, 0xC4, 0xD9, 0x00, 0xEF}}, -2, ""},
        SequenceCase{"320: a press echo naming coil 2, then the right echo: released, then 1",
                     PressCoil1,
                     {{0x05, 0x00, 0x02, 0xFF, 0x00}, {0x05, 0x00, 0x01, 0xFF, 0x00},
                      {0x05, 0x00, 0x01, 0x00, 0x00}},
                     1, "write_bit 1 0"},
        SequenceCase{"320: a stray read answer before the press echo",
                     PressCoil1,
                     {{0x03, 0x02, 0x00, 0xEB}, {0x05, 0x00, 0x01, 0xFF, 0x00}, {0x05, 0x00, 0x01, 0x00, 0x00}},
                     1, "write_bit 1 0"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A short answer to a poll read does not stall the round: the right answer
// that follows is still the read's.
TEST_F(DeviceTest, AShortPollAnswerThenTheRightOneKeepsTheRoundGoing) {
    device.RefreshStatus();
    // The byte count says two data bytes but only one follows.
    Pdu short_answer{0x03, 0x02, 0x00};
    Pdu right{0x03, 0x02, 0x00, 0xEB};
    device.process(short_answer.data(), static_cast<unsigned int>(short_answer.size()));
    EXPECT_EQ(device.process(right.data(), static_cast<unsigned int>(right.size())), 1);
    EXPECT_EQ(device.record.indoor_temp, 235);
    // The list is exact: the short answer neither moved the round on nor made the device repeat
    // the read of 80, and the right one led to 66.
    EXPECT_THAT(host.requests, ::testing::ElementsAre("read_registers 80 1", "read_registers 66 1"));
}

}  // namespace
