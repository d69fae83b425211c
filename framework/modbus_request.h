#pragma once

#include <cstddef>
#include <cstdint>

#include "framework_api.h"

// One Modbus request as its answer must match it. Function 0: none.
struct ModbusRequest {
    std::uint8_t function = 0;
    std::uint16_t address = 0;
    std::uint16_t count = 0;  // registers or coils read or written
    std::uint16_t value = 0;  // the value of a single write

    // The request in one word, so that threads can share it without a lock.
    std::uint64_t Packed() const {
        return std::uint64_t{function} << 48 | std::uint64_t{address} << 32 |
               std::uint64_t{count} << 16 | value;
    }
    static ModbusRequest Unpacked(std::uint64_t word) {
        return {static_cast<std::uint8_t>(word >> 48), static_cast<std::uint16_t>(word >> 32),
                static_cast<std::uint16_t>(word >> 16), static_cast<std::uint16_t>(word)};
    }
};

// Whether `pdu` (function code first, `size` bytes) is the answer to
// `request`: the request's own function, a byte count that fits the count
// asked for, and the exact length. A write is answered by its 5-byte echo,
// which must name the address written, and for a coil the value written;
// a register's echoed value and a multiple write's count are the driver's
// to judge. An exception answer to the request matches too; the caller
// tells it by its function code. When it does not match, `why` gets a short
// reason (no allocation).
TAVO_API bool AnswerMatches(const ModbusRequest& request, const unsigned char* pdu,
                            std::size_t size, char* why, std::size_t why_size);
