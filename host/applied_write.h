#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a write request changes in the unit's map, as the line log shows it
// ("write register 50393 = 240"), judged from the bytes the frame holds
// alone: empty for a request that is not a write, or a write the unit
// refuses with an exception (a value, quantity or byte count out of the
// standard's range, an address range past the map, a frame too short).
std::string AppliedWrite(const std::uint8_t* pdu, std::size_t size, std::size_t map_size);
