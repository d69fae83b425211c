/*
 * Chooses the text for a value query, judging readiness before age.
 */
#include "freshness.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

const char* FreshnessMessage(bool ready, boost::posix_time::ptime last_update,
                             boost::posix_time::ptime now) {
    if (!ready) return "数据未就绪";
    // Whole seconds only: an age of 60.9 counts as 60.
    const long long age = static_cast<long long>((now - last_update).total_seconds());
    return age > kFreshnessLimitSeconds ? "数据已超时" : "不支持变量";
}
