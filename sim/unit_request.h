#pragma once

#include <cstddef>
#include <cstdint>

// The exception the fresh-air unit answers to a request PDU of `size` bytes
// (function code first), by the rules in unit_map.h; 0 when it serves it.
int UnitRefusal(const std::uint8_t* pdu, std::size_t size);

// Functions that write: 05, 06, 0F, 10, 16 and 17.
bool IsWriteFunction(std::uint8_t function);
