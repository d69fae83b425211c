#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

#include "framework_api.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "records are exchanged with the host as little-endian bytes");

#pragma pack(push, 1)
// The host's 7-byte time stamp, stored inside records at any offset.
struct ttime_t {
    std::uint16_t year;   // full year, low byte first
    std::uint8_t month;   // 1..12
    std::uint8_t day;     // 1..31
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};
#pragma pack(pop)

static_assert(sizeof(ttime_t) == 7, "ttime_t is 7 packed bytes");
static_assert(alignof(ttime_t) == 1, "ttime_t may sit at an odd offset");

// Calendar fields of a local time. A special time (not-a-date-time,
// infinities) has no calendar, so it gives a stamp of zeros.
TAVO_API ttime_t get_ttime(boost::posix_time::ptime time);
