#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A write request as the unit's log shows it ("write register 50393 = 240",
// "write coils 1 = 1 0"), from the bytes the frame holds alone; empty for a
// request that is not a write (functions 05, 06, 0F, 10, 17) or whose frame
// is shorter than its own counts say. Whether the unit took it is the
// caller's to say.
std::string WriteText(const std::uint8_t* pdu, std::size_t size);
