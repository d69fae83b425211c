#include "modbus_request.h"

#include <cstdio>

namespace {

bool Refuse(char* why, std::size_t why_size, const char* format, unsigned a, unsigned b) {
    if (why != nullptr && why_size > 0) std::snprintf(why, why_size, format, a, b);
    return false;
}

bool IsWrite(unsigned function) {
    return function == 0x05 || function == 0x06 || function == 0x0F || function == 0x10;
}

// Data bytes a read answer must carry for the count asked.
unsigned ReadBytes(const ModbusRequest& request) {
    const bool bits = request.function == 0x01 || request.function == 0x02;
    return bits ? (request.count + 7u) / 8u : 2u * request.count;
}

}  // namespace

bool AnswerMatches(const ModbusRequest& request, const unsigned char* pdu, std::size_t size,
                   char* why, std::size_t why_size) {
    if (request.function == 0) return Refuse(why, why_size, "no request is outstanding", 0, 0);
    if (pdu == nullptr || size == 0) return Refuse(why, why_size, "empty answer", 0, 0);
    if (pdu[0] == (request.function | 0x80u)) {
        if (size == 2) return true;
        return Refuse(why, why_size, "exception answer of %u bytes, 2 expected",
                      static_cast<unsigned>(size), 0);
    }
    if (IsWrite(request.function)) {
        // A write is acknowledged by an echo. What it echoes, and of which
        // write, is the driver's to judge: its step for a multiple write
        // checks the function code it finds in word 0.
        if (!IsWrite(pdu[0]))
            return Refuse(why, why_size, "function %02X, FC%02X asked", pdu[0], request.function);
        if (size != 5)
            return Refuse(why, why_size, "echo of %u bytes, 5 expected", static_cast<unsigned>(size), 0);
        return true;
    }
    if (pdu[0] != request.function)
        return Refuse(why, why_size, "function %02X, FC%02X asked", pdu[0], request.function);
    switch (request.function) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04: {
            const unsigned expected = ReadBytes(request);
            if (size < 2 || pdu[1] != expected)
                return Refuse(why, why_size, "byte count %u, %u expected", size < 2 ? 0u : pdu[1],
                              expected);
            if (size != 2 + expected)
                return Refuse(why, why_size, "%u bytes for a byte count of %u",
                              static_cast<unsigned>(size), expected);
            return true;
        }
        default:
            return Refuse(why, why_size, "function %02X has no answer form here", request.function, 0);
    }
}
