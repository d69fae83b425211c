/*
 * Splits a local time into the packed calendar fields that records store.
 */
#include "ttime.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

ttime_t get_ttime(boost::posix_time::ptime time) {
    ttime_t stamp{};
    if (time.is_special()) return stamp;
    const auto date = time.date().year_month_day();
    const auto clock = time.time_of_day();
    stamp.year = static_cast<std::uint16_t>(date.year);
    stamp.month = static_cast<std::uint8_t>(date.month);
    stamp.day = static_cast<std::uint8_t>(date.day);
    stamp.hour = static_cast<std::uint8_t>(clock.hours());
    stamp.minute = static_cast<std::uint8_t>(clock.minutes());
    // Fractions of a second are dropped rather than rounded, so 12:00:59.9 is stamped with second
    // 59.
    stamp.second = static_cast<std::uint8_t>(clock.seconds());
    return stamp;
}
