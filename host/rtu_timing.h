#pragma once

#include <chrono>

// Modbus RTU marks the end of a frame by silence: at least 3.5 character
// times between frames, a character being 1 start bit, the data bits, the
// parity bit if any and the stop bits. Above 19200 baud the silence is a
// fixed 1.75 ms.
inline std::chrono::nanoseconds CharacterTime(int baud, int data_bits, char parity, int stop_bits) {
    const long long bits = 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits;
    return std::chrono::nanoseconds(bits * 1000000000LL / (baud > 0 ? baud : 1));
}

inline std::chrono::nanoseconds FrameGap(int baud, int data_bits, char parity, int stop_bits) {
    if (baud > 19200) return std::chrono::microseconds(1750);
    return CharacterTime(baud, data_bits, parity, stop_bits) * 7 / 2;
}
