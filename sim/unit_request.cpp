/*
 * Decides whether a Modbus request PDU is served or refused, and with which exception code.
 * UnitRefusal picks the rule by the function byte and, for most functions, hands Judge two
 * verdicts: one on length and counts, one on addresses looked up in the unit_map tables. Block
 * writes of registers share RegisterBlockRefusal, since function 17 carries the same fields as
 * function 10, four bytes further on. Nothing is remembered between calls, so each request is
 * judged alone.
 */
#include "unit_request.h"

#include <algorithm>
#include <iterator>

#include <modbus/modbus.h>

#include "unit_map.h"

using namespace unit_map;

namespace {

unsigned Word(const std::uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

template <std::size_t N>
bool Listed(const int (&points)[N], unsigned address) {
    return std::find(std::begin(points), std::end(points), static_cast<int>(address)) != std::end(points);
}

bool IsRegister(unsigned address) { return Listed(kRegisters, address); }
bool IsSetPoint(unsigned address) { return Listed(kWritableRegisters, address); }
bool IsCommandCoil(unsigned address) { return Listed(kCommandCoils, address); }
bool IsCoil(unsigned address) {
    const bool output = address >= static_cast<unsigned>(kFirstOutput) &&
                        address < static_cast<unsigned>(kFirstOutput + kOutputCount);
    return output || Listed(kAlarmCoils, address) || IsCommandCoil(address);
}

// Every address of [first, first + count) is such a point.
bool AllAre(bool (*is)(unsigned), unsigned first, unsigned count) {
    // Address and count each come from 16 bits, so first + count cannot wrap. An empty range is
    // true, which leaves a count of 0 to the quantity check.
    for (unsigned a = first; a < first + count; ++a)
        if (!is(a)) return false;
    return true;
}

int Judge(bool quantity_ok, bool addresses_ok) {
    // Quantity goes first: a request wrong in both ways gets the data value exception. Callers
    // work out both arguments beforehand, so the address scan runs even when the count is bad.
    if (!quantity_ok) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    return addresses_ok ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
}

// A block write's address, count and byte count sit at `at`.
int RegisterBlockRefusal(const std::uint8_t* pdu, std::size_t size, std::size_t at) {
    if (size < at + 5) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    const unsigned address = Word(pdu + at), count = Word(pdu + at + 2), bytes = pdu[at + 4];
    const unsigned most = at == 1 ? MODBUS_MAX_WRITE_REGISTERS : MODBUS_MAX_WR_WRITE_REGISTERS;
    // Three registers need a byte count of 6 and, with `at` 1, at least 1 + 5 + 6 = 12 bytes; a
    // longer PDU passes too.
    return Judge(count >= 1 && count <= most && bytes == 2 * count && size >= at + 5 + bytes,
                 AllAre(IsSetPoint, address, count));
}

}  // namespace

int UnitRefusal(const std::uint8_t* pdu, std::size_t size) {
    if (pdu == nullptr || size < 1) return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    const std::uint8_t function = pdu[0];
    // A shorter PDU leaves both words 0 instead of reading past its end; the cases below then
    // refuse it through `addressed` or their own size check.
    const bool addressed = size >= 5;
    const unsigned address = addressed ? Word(pdu + 1) : 0, second = addressed ? Word(pdu + 3) : 0;
    switch (function) {
        case MODBUS_FC_READ_COILS:
            return Judge(addressed && second >= 1 && second <= MODBUS_MAX_READ_BITS,
                         AllAre(IsCoil, address, second));
        case MODBUS_FC_READ_HOLDING_REGISTERS:
            return Judge(addressed && second >= 1 && second <= MODBUS_MAX_READ_REGISTERS,
                         AllAre(IsRegister, address, second));
        case MODBUS_FC_READ_DISCRETE_INPUTS:
        case MODBUS_FC_READ_INPUT_REGISTERS:
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        case MODBUS_FC_WRITE_SINGLE_COIL:
            return Judge(addressed && (second == 0 || second == 0xFF00), IsCommandCoil(address));
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            return Judge(addressed, IsSetPoint(address));
        case MODBUS_FC_WRITE_MULTIPLE_COILS: {
            const unsigned bytes = size >= 6 ? pdu[5] : 0;
            // Coils are packed eight to a byte, rounded up: 9 coils need (9 + 7) / 8 = 2 bytes.
            return Judge(size >= 6 && second >= 1 && second <= MODBUS_MAX_WRITE_BITS &&
                             bytes == (second + 7) / 8 && size >= 6 + bytes,
                         AllAre(IsCommandCoil, address, second));
        }
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            return RegisterBlockRefusal(pdu, size, 1);
        case MODBUS_FC_WRITE_AND_READ_REGISTERS: {
            const int write = RegisterBlockRefusal(pdu, size, 5);
            // A malformed write half ends it here. Past this line the PDU has at least 10 bytes,
            // so the read half's words are real; its refusal comes before a wrong write address.
            if (write == MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE) return write;
            const int read = Judge(second >= 1 && second <= MODBUS_MAX_WR_READ_REGISTERS,
                                   AllAre(IsRegister, address, second));
            return read != 0 ? read : write;
        }
        default:
            return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
}

bool IsWriteFunction(std::uint8_t function) {
    switch (function) {
        case MODBUS_FC_WRITE_SINGLE_COIL:
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        case MODBUS_FC_WRITE_AND_READ_REGISTERS:
        case MODBUS_FC_MASK_WRITE_REGISTER:
            return true;
        default:
            return false;
    }
}
