#pragma once

#include <time.h>

#include <cerrno>
#include <chrono>
#include <csignal>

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

// Sleeps until `when` on the monotonic clock (steady_clock on Linux), to the
// microsecond a silence needs; a signal that sets `stop` ends it early.
inline void SleepUntil(std::chrono::steady_clock::time_point when,
                       const volatile std::sig_atomic_t* stop = nullptr) {
    const auto since = when.time_since_epoch();
    timespec at{};
    at.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    at.tv_nsec = static_cast<long>((since - std::chrono::seconds(at.tv_sec)).count());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR &&
           (stop == nullptr || !*stop)) {
    }
}
