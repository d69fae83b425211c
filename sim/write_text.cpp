/*
 * Turns the PDU of a Modbus write into one line of text. WriteText picks a formatter by the
 * function byte, and each formatter checks the lengths it depends on before reading, returning an
 * empty string if they don't hold. Only the frame's shape is checked, so a write to an address the
 * unit would refuse still gets its text.
 */
#include "write_text.h"

#include <cstdio>

#include <modbus/modbus.h>

namespace {

unsigned Word(const std::uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

std::string SingleCoil(const std::uint8_t* pdu, std::size_t size) {
    if (size < 5) return {};
    const unsigned value = Word(pdu + 3);
    char shown[8];
    // Only FF00 and 0 are coil states; another value is shown raw, so 0x1234 stays recognisable.
    // The longest text, six characters and the terminator, fits the buffer.
    std::snprintf(shown, sizeof shown, value == 0xFF00 ? "1" : value == 0 ? "0" : "0x%04X", value);
    return "write coil " + std::to_string(Word(pdu + 1)) + " = " + shown;
}

std::string SingleRegister(const std::uint8_t* pdu, std::size_t size) {
    if (size < 5) return {};
    return "write register " + std::to_string(Word(pdu + 1)) + " = " + std::to_string(Word(pdu + 3));
}

// Registers of a block write: address and count at `at`, then a byte count
// and the values.
std::string RegisterBlock(const std::uint8_t* pdu, std::size_t size, std::size_t at) {
    if (size < at + 5) return {};
    const unsigned address = Word(pdu + at), count = Word(pdu + at + 2), bytes = pdu[at + 4];
    // The byte count is a single byte, so matching it to 2 * count also limits count to 127.
    if (count < 1 || bytes != 2 * count || size < at + 5 + bytes) return {};
    std::string text = "write registers " + std::to_string(address) + " =";
    for (unsigned i = 0; i < count; ++i) text += " " + std::to_string(Word(pdu + at + 5 + 2 * i));
    return text;
}

std::string MultipleCoils(const std::uint8_t* pdu, std::size_t size) {
    if (size < 6) return {};
    const unsigned address = Word(pdu + 1), count = Word(pdu + 3), bytes = pdu[5];
    if (count < 1 || count > MODBUS_MAX_WRITE_BITS || bytes != (count + 7) / 8 || size < 6 + bytes)
        return {};
    std::string text = "write coils " + std::to_string(address) + " =";
    // The first coil is the lowest bit of the first byte: two coils from 0x01 read "1 0".
    for (unsigned i = 0; i < count; ++i) text += (pdu[6 + i / 8] >> (i % 8)) & 1 ? " 1" : " 0";
    return text;
}

}  // namespace

std::string WriteText(const std::uint8_t* pdu, std::size_t size) {
    if (pdu == nullptr || size < 1) return {};
    switch (pdu[0]) {
        case MODBUS_FC_WRITE_SINGLE_COIL: return SingleCoil(pdu, size);
        case MODBUS_FC_WRITE_SINGLE_REGISTER: return SingleRegister(pdu, size);
        case MODBUS_FC_WRITE_MULTIPLE_COILS: return MultipleCoils(pdu, size);
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: return RegisterBlock(pdu, size, 1);
        // Offset 5 skips the read half, so the text shows only what is written.
        case MODBUS_FC_WRITE_AND_READ_REGISTERS: return RegisterBlock(pdu, size, 5);
        default: return {};
    }
}
