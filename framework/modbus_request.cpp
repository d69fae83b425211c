#include "modbus_request.h"

#include <cstdio>

namespace {

bool Refuse(char* why, std::size_t why_size, const char* format, unsigned a, unsigned b) {
    if (why != nullptr && why_size > 0) std::snprintf(why, why_size, format, a, b);
    return false;
}

unsigned Word(const unsigned char* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

// Data bytes a read answer must carry for the count asked.
unsigned ReadBytes(const ModbusRequest& request) {
    const bool bits = request.function == 0x01 || request.function == 0x02;
    return bits ? (request.count + 7u) / 8u : 2u * request.count;
}

bool ReadAnswerMatches(const ModbusRequest& request, const unsigned char* pdu, std::size_t size,
                       char* why, std::size_t why_size) {
    const unsigned expected = ReadBytes(request);
    if (size < 2 || pdu[1] != expected)
        return Refuse(why, why_size, "byte count %u, %u expected", size < 2 ? 0u : pdu[1], expected);
    if (size != 2 + expected)
        return Refuse(why, why_size, "%u bytes for a byte count of %u", static_cast<unsigned>(size),
                      expected);
    return true;
}

// A write is answered by its echo: the address always, and for a coil the
// value too, since no step of a driver looks at a coil's echo. A register's
// echoed value and a multiple write's count are the driver's to judge.
bool EchoMatches(const ModbusRequest& request, const unsigned char* pdu, std::size_t size,
                 char* why, std::size_t why_size) {
    if (size != 5)
        return Refuse(why, why_size, "echo of %u bytes, 5 expected", static_cast<unsigned>(size), 0);
    if (Word(pdu + 1) != request.address)
        return Refuse(why, why_size, "echo of address %u, %u written", Word(pdu + 1), request.address);
    if (request.function == 0x05 && Word(pdu + 3) != request.value)
        return Refuse(why, why_size, "coil echoed as %04X, %04X written", Word(pdu + 3), request.value);
    return true;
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
    // A normal answer carries its request's own function: the echo of
    // another write is stale or foreign, never this request's answer.
    if (pdu[0] != request.function)
        return Refuse(why, why_size, "function %02X, FC%02X asked", pdu[0], request.function);
    switch (request.function) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04: return ReadAnswerMatches(request, pdu, size, why, why_size);
        case 0x05:
        case 0x06:
        case 0x0F:
        case 0x10: return EchoMatches(request, pdu, size, why, why_size);
        default:
            return Refuse(why, why_size, "function %02X has no answer form here", request.function, 0);
    }
}
