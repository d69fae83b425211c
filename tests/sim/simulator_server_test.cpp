// orvo-sim as a standard Modbus server, seen through a real libmodbus
// client over TCP and over RTU on a pseudo-terminal: the unit's map is its
// whole address space, measured values are read-only, and every write is
// logged once, taken or refused with its exception.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include "child_process.h"
#include "tool_commands.h"
#include "unit_map.h"

namespace {

using ::testing::HasSubstr;
using namespace unit_map;

// Runs each test twice with the same expectations, once against a simulator process on a TCP port
// and once against one on a pseudo-terminal. SetUp starts the process, takes the address from its
// first line and connects ctx; the tests send requests through ctx, turn failures into exception
// numbers with Exception and search the process's error output with Lines. Every test has a
// process of its own, so its log and registers start afresh, but writes within one test build on
// each other in order.
enum class Line { Tcp, Rtu };

class SimulatorServerTest : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override {
        const bool tcp = GetParam() == Line::Tcp;
        unit = std::make_unique<BackgroundProcess>(
            SimCommand({tcp ? "--tcp=127.0.0.1:0" : "--pty", "--steady"}));
        const std::string& ready = unit->first_line();
        if (tcp) {
            const std::size_t at = ready.find("127.0.0.1:");
            ASSERT_NE(at, std::string::npos) << unit->Errors();
            // Port 0 lets the system choose, so the real number is read back from the line; the
            // text searched for is ten characters long, and stoi stops at the first non-digit.
            ctx = modbus_new_tcp("127.0.0.1", std::stoi(ready.substr(at + 10)));
        } else {
            // The whole line is handed on as the device path, so it must hold nothing else.
            ASSERT_THAT(ready, HasSubstr("/dev/")) << unit->Errors();
            ctx = modbus_new_rtu(ready.c_str(), 9600, 'N', 8, 1);
        }
        ASSERT_NE(ctx, nullptr);
        modbus_set_slave(ctx, 1);
        // Two seconds and no microseconds. A refusal is an answer too, so only a missing answer
        // waits this long.
        modbus_set_response_timeout(ctx, 2, 0);
        ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    }
    void TearDown() override {
        // ctx is still null when SetUp failed before making it. The connection closes here, before
        // the fixture's members, the process among them, are destroyed.
        if (ctx != nullptr) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
    // 0 when the call succeeded, else the Modbus exception it got.
    static int Exception(int rc) {
        if (rc >= 0) return 0;
        // libmodbus reports exception n as errno MODBUS_ENOBASE + n, so an illegal address gives
        // 2. An errno outside that band, such as a timeout, comes back negative and matches no
        // expected exception. Call this straight after the request, before anything else can
        // change errno.
        return errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 16 ? errno - MODBUS_ENOBASE : -errno;
    }
    // How often the unit has logged `line`, once it has (a write is logged
    // just after its answer has left).
    int Lines(const std::string& line) const {
        int count = 0;
        // The newline in the awaited text keeps a value of 24 from passing for 240. Whole lines
        // are then compared, so a write is not counted inside a longer "refused" line. The ::
        // reaches the free function that this member hides.
        for (const std::string& logged : ::Lines(unit->ErrorsOnceSaid(line + "\n"))) count += logged == line;
        return count;
    }

    std::unique_ptr<BackgroundProcess> unit;
    modbus_t* ctx = nullptr;
};

// One read and the exception it must get, 0 when it must succeed.
struct ReadCase {
    const char* what;
    int function;
    int address;
    int count;
    int exception;
};

// A block is refused as a whole when one address in it is no point. The last two rows use
// addresses that are readable as a holding register and a coil, and still get 2 rather than 1: the
// functions are known, but these addresses are not in their tables.
const ReadCase kReads[] = {
    {"a measured register", MODBUS_FC_READ_HOLDING_REGISTERS, kIndoorTemp, 1, 0},
    {"a set point", MODBUS_FC_READ_HOLDING_REGISTERS, kHumiSet, 1, 0},
    {"the register beside a point", MODBUS_FC_READ_HOLDING_REGISTERS, kIndoorTemp + 1, 1, 2},
    {"a block over a gap", MODBUS_FC_READ_HOLDING_REGISTERS, kFreshTemp, 3, 2},
    {"register 0", MODBUS_FC_READ_HOLDING_REGISTERS, 0, 1, 2},
    {"the last register", MODBUS_FC_READ_HOLDING_REGISTERS, 65535, 1, 2},
    {"the outputs", MODBUS_FC_READ_COILS, kFirstOutput, kOutputCount, 0},
    {"one coil past the outputs", MODBUS_FC_READ_COILS, kFirstOutput, kOutputCount + 1, 2},
    {"an alarm", MODBUS_FC_READ_COILS, kLeakAlarm, 1, 0},
    {"a coil that is no point", MODBUS_FC_READ_COILS, 1000, 1, 2},
    {"input registers", MODBUS_FC_READ_INPUT_REGISTERS, kIndoorTemp, 1, 2},
    {"discrete inputs", MODBUS_FC_READ_DISCRETE_INPUTS, kLeakAlarm, 1, 2},
};

TEST_P(SimulatorServerTest, ReadsOutsideTheMapAreIllegalAddresses) {
    for (const ReadCase& c : kReads) {
        // On success libmodbus stores count values, so each buffer must have room for that many.
        std::vector<std::uint16_t> words(static_cast<std::size_t>(c.count));
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(c.count));
        int rc = -1;
        switch (c.function) {
            case MODBUS_FC_READ_HOLDING_REGISTERS: rc = modbus_read_registers(ctx, c.address, c.count, words.data()); break;
            case MODBUS_FC_READ_INPUT_REGISTERS: rc = modbus_read_input_registers(ctx, c.address, c.count, words.data()); break;
            case MODBUS_FC_READ_COILS: rc = modbus_read_bits(ctx, c.address, c.count, bits.data()); break;
            // Discrete inputs are the one function left in the table; a row with another function
            // needs its own case, or it would be sent as this read.
            default: rc = modbus_read_input_bits(ctx, c.address, c.count, bits.data()); break;
        }
        EXPECT_EQ(Exception(rc), c.exception) << c.what;
    }
    // The connection must still serve after all the refusals, and with the right value.
    std::uint16_t temperature = 0;
    ASSERT_EQ(modbus_read_registers(ctx, kIndoorTemp, 1, &temperature), 1);
    EXPECT_EQ(temperature, kInitialIndoorTemp);
}

// Each write by every function that can carry it: whether it is taken, and
// the one line the unit logs for it.
struct WriteCase {
    const char* what;
    int function;
    int address;
    // For coils each value is 0 or 1, and Write narrows it to a byte.
    std::vector<std::uint16_t> values;
    int exception;
    // Must differ from every other row's line, since the test expects to find it exactly once.
    const char* logged;
};

// Returns libmodbus's own result, negative on failure with the reason in errno, for Exception to
// read. The single-write functions take values[0], so a row must have at least one value.
int Write(modbus_t* ctx, const WriteCase& c) {
    std::vector<std::uint8_t> bits(c.values.begin(), c.values.end());
    std::vector<std::uint16_t> words(c.values);
    std::uint16_t read_back[2] = {};
    switch (c.function) {
        case MODBUS_FC_WRITE_SINGLE_COIL: return modbus_write_bit(ctx, c.address, c.values[0]);
        case MODBUS_FC_WRITE_SINGLE_REGISTER: return modbus_write_register(ctx, c.address, c.values[0]);
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
            return modbus_write_bits(ctx, c.address, static_cast<int>(bits.size()), bits.data());
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            return modbus_write_registers(ctx, c.address, static_cast<int>(words.size()), words.data());
        default:  // function 17: the write, then a read of the indoor temperature
            // The address read is a valid point, so a refusal here comes from the write half.
            return modbus_write_and_read_registers(ctx, c.address, static_cast<int>(words.size()),
                                                   words.data(), kIndoorTemp, 1, read_back);
    }
}

// Order matters: the temperature set point is written as 240 and later as 250, and the test checks
// for the last. The log says "registers" or "coils" for the multiple-write functions even when
// they carry one value.
const WriteCase kWrites[] = {
    {"FC06 set point", 0x06, kTempSet, {240}, 0, "write register 50393 = 240"},
    {"FC10 set point", 0x10, kHumiSet, {600}, 0, "write registers 50418 = 600"},
    {"FC17 set point", 0x17, kTempSet, {250}, 0, "write registers 50393 = 250"},
    {"FC05 command coil", 0x05, kCommandCoil1, {1}, 0, "write coil 1 = 1"},
    {"FC0F command coils", 0x0F, kCommandCoil1, {0, 1}, 0, "write coils 1 = 0 1"},
    {"FC06 measured value", 0x06, kIndoorTemp, {5}, 2,
     "refused write register 80 = 5: exception 2 (Illegal data address)"},
    {"FC10 past a set point", 0x10, kTempSet, {1, 2}, 2,
     "refused write registers 50393 = 1 2: exception 2 (Illegal data address)"},
    {"FC17 to the unit state", 0x17, kUnitState, {0}, 2,
     "refused write registers 3002 = 0: exception 2 (Illegal data address)"},
    {"FC05 an output", 0x05, kFirstOutput, {1}, 2,
     "refused write coil 24576 = 1: exception 2 (Illegal data address)"},
    {"FC0F an alarm", 0x0F, kLeakAlarm, {0}, 2,
     "refused write coils 28 = 0: exception 2 (Illegal data address)"},
    {"FC06 nowhere", 0x06, 300, {1234}, 2,
     "refused write register 300 = 1234: exception 2 (Illegal data address)"},
};

TEST_P(SimulatorServerTest, WritesReachOnlySetPointsAndCommandCoilsAndAreLoggedOnce) {
    for (const WriteCase& c : kWrites) EXPECT_EQ(Exception(Write(ctx, c)), c.exception) << c.what;
    for (const WriteCase& c : kWrites) EXPECT_EQ(Lines(c.logged), 1) << c.what << "\n" << unit->Errors();
    // Every expected line has been waited for above, so the total now shows that nothing else was
    // logged: eleven rows, eleven lines.
    EXPECT_EQ(::Lines(unit->Errors()).size(), std::size(kWrites)) << unit->Errors();

    std::uint16_t set_points[2] = {};
    ASSERT_EQ(modbus_read_registers(ctx, kTempSet, 1, &set_points[0]), 1);
    ASSERT_EQ(modbus_read_registers(ctx, kHumiSet, 1, &set_points[1]), 1);
    // Still 250, not 1: the refused block of 1 and 2 began at this register, so a partly applied
    // write would show here.
    EXPECT_EQ(set_points[0], 250);
    EXPECT_EQ(set_points[1], 600);
    std::uint16_t temperature = 0;
    ASSERT_EQ(modbus_read_registers(ctx, kIndoorTemp, 1, &temperature), 1);
    EXPECT_EQ(temperature, kInitialIndoorTemp) << "a measured register is read-only";
}

// A coil value other than 0 and 0xFF00 is an illegal data value, refused
// and logged as such.
TEST_P(SimulatorServerTest, ACoilValueOutOfRangeIsAnIllegalValue) {
    // Built by hand because modbus_write_bit can send only 0 or 0xFF00. The bytes are station,
    // function, address and value; libmodbus adds the framing of the line in use. The coil number
    // must fit the low address byte.
    const std::uint8_t request[] = {1, MODBUS_FC_WRITE_SINGLE_COIL, 0x00, kCommandCoil2, 0x12, 0x34};
    ASSERT_GT(modbus_send_raw_request(ctx, request, sizeof request), 0);
    std::uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
    // The header is 7 bytes on TCP and 1 on RTU, so answer[offset] is the function code on both.
    // An exception answer sets its top bit, here 0x85, and the exception number follows.
    const int offset = modbus_get_header_length(ctx);
    ASSERT_GT(modbus_receive_confirmation(ctx, answer), offset + 1);
    EXPECT_EQ(answer[offset], MODBUS_FC_WRITE_SINGLE_COIL | 0x80);
    EXPECT_EQ(answer[offset + 1], MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    // The refused value is logged in hexadecimal as it was sent, not as 0 or 1.
    EXPECT_EQ(Lines("refused write coil 2 = 0x1234: exception 3 (Illegal data value)"), 1) << unit->Errors();
}

// A write is logged once its answer has left: a master that has its answer
// finds the write logged, once, every time.
TEST_P(SimulatorServerTest, EachWriteIsLoggedOnceItsAnswerHasLeft) {
    // Each value is used once, so lines from earlier rounds cannot add to the count.
    for (int value = 200; value < 220; ++value) {
        ASSERT_EQ(modbus_write_register(ctx, kTempSet, value), 1) << modbus_strerror(errno);
        EXPECT_EQ(Lines("write register 50393 = " + std::to_string(value)), 1) << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SimulatorServerTest, ::testing::Values(Line::Tcp, Line::Rtu),
                         [](const auto& info) { return info.param == Line::Tcp ? "Tcp" : "Rtu"; });

}  // namespace
