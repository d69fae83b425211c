#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

// Data older than this many seconds is stale to a value query.
constexpr long long kFreshnessLimitSeconds = 60;

// What a value query answers about data last completed at `last_update`,
// asked at `now`: not ready, timed out, or current (but not offered through
// the query). An age of exactly the limit, or a negative age after the clock
// was set back, is current.
const char* FreshnessMessage(bool ready, boost::posix_time::ptime last_update,
                             boost::posix_time::ptime now);
