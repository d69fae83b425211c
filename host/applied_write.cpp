/*
 * Turns the PDU of a Modbus write request into one line of text, or an empty string when it is no
 * write or fails a check. AppliedWrite picks the reader by function code. Each reader tests the
 * length before it touches the bytes, then the values and the address range, and formats last.
 */
#include "applied_write.h"

#include <modbus/modbus.h>

namespace {

unsigned Word(const std::uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

// The range may end exactly at the map's end: with map_size 100, address 98 takes a count of 2 but
// not 3. Both numbers come from 16-bit words, so the sum cannot wrap.
bool InMap(unsigned address, unsigned count, std::size_t map_size) {
    return count >= 1 && address + count <= map_size;
}

std::string SingleCoil(const std::uint8_t* pdu, std::size_t size, std::size_t map_size) {
    if (size < 5 || !InMap(Word(pdu + 1), 1, map_size)) return {};
    const unsigned value = Word(pdu + 3);
    // On the wire a coil is 0xFF00 for on and 0 for off.
    if (value != 0xFF00 && value != 0) return {};
    return "write coil " + std::to_string(Word(pdu + 1)) + " = " + (value ? "1" : "0");
}

std::string SingleRegister(const std::uint8_t* pdu, std::size_t size, std::size_t map_size) {
    if (size < 5 || !InMap(Word(pdu + 1), 1, map_size)) return {};
    return "write register " + std::to_string(Word(pdu + 1)) + " = " + std::to_string(Word(pdu + 3));
}

std::string MultipleCoils(const std::uint8_t* pdu, std::size_t size, std::size_t map_size) {
    if (size < 6) return {};
    const unsigned address = Word(pdu + 1), count = Word(pdu + 3), bytes = pdu[5];
    if (count > MODBUS_MAX_WRITE_BITS || bytes * 8 < count || size < 6 + bytes ||
        !InMap(address, count, map_size))
        return {};
    std::string text = "write coils " + std::to_string(address) + " =";
    // Coils are packed lowest bit first: the one at i = 9 is bit 1 of pdu[7].
    for (unsigned i = 0; i < count; ++i) text += (pdu[6 + i / 8] >> (i % 8)) & 1 ? " 1" : " 0";
    return text;
}

std::string MultipleRegisters(const std::uint8_t* pdu, std::size_t size, std::size_t map_size) {
    if (size < 6) return {};
    const unsigned address = Word(pdu + 1), count = Word(pdu + 3), bytes = pdu[5];
    // Three registers need a byte count of 6 and a PDU of at least 12 bytes. A count of 0 passes
    // these tests and is refused by InMap.
    if (count > MODBUS_MAX_WRITE_REGISTERS || bytes != 2 * count || size < 6 + bytes ||
        !InMap(address, count, map_size))
        return {};
    std::string text = "write registers " + std::to_string(address) + " =";
    for (unsigned i = 0; i < count; ++i) text += " " + std::to_string(Word(pdu + 6 + 2 * i));
    return text;
}

}  // namespace

std::string AppliedWrite(const std::uint8_t* pdu, std::size_t size, std::size_t map_size) {
    if (pdu == nullptr || size < 1) return {};
    switch (pdu[0]) {
        case MODBUS_FC_WRITE_SINGLE_COIL: return SingleCoil(pdu, size, map_size);
        case MODBUS_FC_WRITE_SINGLE_REGISTER: return SingleRegister(pdu, size, map_size);
        case MODBUS_FC_WRITE_MULTIPLE_COILS: return MultipleCoils(pdu, size, map_size);
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: return MultipleRegisters(pdu, size, map_size);
        default: return {};
    }
}
