// The fresh-air unit's answer to requests a master should not send: the
// order of a standard server's checks (function, then quantity, then
// address), on the request bytes alone.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "unit_request.h"
#include "row_name.h"

namespace {

// One request and the verdict expected for it. The bytes start at the function code, with no MBAP
// header, station or CRC around them.
struct RefusalCase {
    const char* what;
    std::vector<std::uint8_t> pdu;
    // The Modbus exception code: 1 for the function, 2 for the address, 3 for the quantity or
    // value. 0 means the request is not refused.
    int exception;
};

class UnitRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Only the verdict is compared, so no unit, socket or register state is needed. The empty row
// passes a size of 0, where data() may be null, and must still give 1.
TEST_P(UnitRefusalTest, AnswersAsAUnitWould) {
    const RefusalCase& c = GetParam();
    EXPECT_EQ(UnitRefusal(c.pdu.data(), c.pdu.size()), c.exception) << c.what;
}

// Some rows break two rules to pin the order: 65535 registers from 0xC4D9 (50393) also run past
// the address space, yet 3 is expected, not 2. Reading 2 registers from 0xFFFF has a valid
// quantity, so its address decides and gives 2. In the short FC0F row, 9 coils need 2 data bytes
// but the count says 1.
INSTANTIATE_TEST_SUITE_P(
    Requests, UnitRefusalTest,
    ::testing::Values(
        RefusalCase{"read of a point", {0x03, 0x00, 0x50, 0x00, 0x01}, 0},
        RefusalCase{"read of no register", {0x03, 0x00, 0x50, 0x00, 0x00}, 3},
        RefusalCase{"read of 126 registers", {0x03, 0x00, 0x50, 0x00, 0x7E}, 3},
        RefusalCase{"read of 2001 coils", {0x01, 0x60, 0x00, 0x07, 0xD1}, 3},
        RefusalCase{"read past the end of the space", {0x03, 0xFF, 0xFF, 0x00, 0x02}, 2},
        RefusalCase{"a frame too short for its address", {0x03, 0x00}, 3},
        RefusalCase{"report server id", {0x11}, 1},
        RefusalCase{"mask write", {0x16, 0xC4, 0xD9, 0xFF, 0xFF, 0x00, 0x00}, 1},
        RefusalCase{"no function at all", {}, 1},
        RefusalCase{"FC05 value 0x1234", {0x05, 0x00, 0x01, 0x12, 0x34}, 3},
        RefusalCase{"FC05 value 0xFF00 to coil 2", {0x05, 0x00, 0x02, 0xFF, 0x00}, 0},
        RefusalCase{"FC0F byte count short", {0x0F, 0x00, 0x01, 0x00, 0x09, 0x01, 0xFF}, 3},
        RefusalCase{"FC0F coils 1 and 2", {0x0F, 0x00, 0x01, 0x00, 0x02, 0x01, 0x03}, 0},
        RefusalCase{"FC0F coils 1 to 3", {0x0F, 0x00, 0x01, 0x00, 0x03, 0x01, 0x07}, 2},
        RefusalCase{"FC10 byte count that lies", {0x10, 0xC4, 0xD9, 0x00, 0x01, 0x04, 0x00, 0xF0}, 3},
        RefusalCase{"FC10 claiming 65535 registers", {0x10, 0xC4, 0xD9, 0xFF, 0xFF, 0x00}, 3},
        RefusalCase{"FC10 shorter than its byte count", {0x10, 0xC4, 0xD9, 0x00, 0x01, 0x02, 0x00}, 3},
        RefusalCase{"FC17 write of 122 registers",
                    {0x17, 0x00, 0x50, 0x00, 0x01, 0xC4, 0xD9, 0x00, 0x7A, 0xF4}, 3},
        RefusalCase{"FC17 read outside the map",
                    {0x17, 0x00, 0x51, 0x00, 0x01, 0xC4, 0xD9, 0x00, 0x01, 0x02, 0x00, 0xF0}, 2},
        RefusalCase{"FC17 set point, reading a point",
                    {0x17, 0x00, 0x50, 0x00, 0x01, 0xC4, 0xF2, 0x00, 0x01, 0x02, 0x01, 0xF4}, 0}),
    NamedBy(&RefusalCase::what));

}  // namespace
