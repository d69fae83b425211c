/*
 * Starts from the snapshot's own reasons, replaces them before a first round or puts a stale loop
 * in front, and answers 200 only when none remain.
 */
#include "health_route.h"

#include <string>
#include <vector>

#include "health_json.h"

HttpAnswer HealthAnswer(const Snapshot& snapshot, std::chrono::steady_clock::time_point now) {
    std::vector<std::string> reasons = snapshot.health.reasons;
    // A default time marks no round taken; an age counted from it would mean nothing.
    if (snapshot.line.rounds == 0 || snapshot.health.taken == std::chrono::steady_clock::time_point{}) {
        reasons = {"no round has ended yet"};
    } else {
        const double since = std::chrono::duration<double>(now - snapshot.health.taken).count();
        if (since > snapshot.health.stale_after_s)
            reasons.insert(reasons.begin(), "no round has ended for " + std::to_string(static_cast<long long>(since)) + " s");
    }
    HttpAnswer answer{reasons.empty() ? 200 : 503, HealthJson(reasons, snapshot.units.size()) + "\n"};
    return answer;
}
