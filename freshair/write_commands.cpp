#include <cstdint>
#include <cstring>

#include "command_codes.h"
#include "orvo_freshair.h"

namespace {

// Registers one Modbus multiple-register write can carry.
constexpr int kMaxRegistersPerWrite = 123;

// The caller's bytes may sit at any address on the gateway; words are
// copied out, never read through a cast pointer.
std::uint16_t InputWord(const void* in, int index) {
    std::uint16_t word;
    std::memcpy(&word, static_cast<const unsigned char*>(in) + 2 * index, sizeof word);
    return word;
}

}  // namespace

// Every command takes the step over and forgets the previous outcome before
// anything reaches the unit.
void OrvoFreshAir::StartCommand(int code) {
    StoreStep(poll_step, code);
    cmd_result = kOutcomeNone;
    TavoSPDevice::OpenPort();
}

int OrvoFreshAir::WriteOneRegister(const void* in, int in_len) {
    if (in == nullptr || in_len < 4) return -1;
    const std::uint16_t value = InputWord(in, 1);
    StartCommand(kWriteRegisterCode);
    cmd_expect = value;
    modbus_write_register(InputWord(in, 0), value);
    return 0;
}

int OrvoFreshAir::WriteRegisters(const void* in, int in_len) {
    if (in == nullptr || in_len < 4) return -1;
    const int count = in_len / 2 - 1;
    if (count > kMaxRegistersPerWrite) return -1;
    std::uint16_t values[kMaxRegistersPerWrite];
    std::memcpy(values, static_cast<const unsigned char*>(in) + 2, 2 * count);
    StartCommand(kWriteRegistersCode);
    cmd_expect = count;
    modbus_write_registers(InputWord(in, 0), count, values);
    return 0;
}

// The acknowledgement of a register write: 206 and the set points carry the
// echoed value in word 0; 210 carries function code 16 and the count.
int OrvoFreshAir::AcknowledgeWrite(int step) {
    const int expected = cmd_expect;
    bool matches = false;
    if (step == kWriteRegistersCode)
        matches = reg_buf[0] == 16 && reg_buf[1] == expected;
    else
        matches = reg_buf[0] == expected;
    const bool set_point = step == kTemperatureSetStep || step == kHumiditySetStep;
    return StoreOutcome(matches ? kOutcomeAcknowledged : (set_point ? kOutcomeSetPointEchoed : kOutcomeWriteEchoed));
}

int OrvoFreshAir::StoreOutcome(int outcome) {
    cmd_result = outcome;
    Reset();
    return 0;
}

int OrvoFreshAir::OutcomeQuery(void* out, int out_len, int& ret_len) const {
    const int outcome = cmd_result;
    if (out == nullptr || out_len < static_cast<int>(sizeof outcome)) {
        ret_len = 0;
        return 0;
    }
    std::memcpy(out, &outcome, sizeof outcome);
    ret_len = sizeof outcome;
    return 0;
}
