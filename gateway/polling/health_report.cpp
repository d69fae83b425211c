/*
 * Puts a unit's health into words for headings, log lines and the closing summary. UnitHealth
 * keeps steady-clock times, which have no date, so wall-clock times are made here: SayChange
 * stamps the start of an offline spell in the unit, and HealthText reads it back later. SayChange
 * therefore has to run for each change, after RoundDone has made it.
 */
#include "polling/health_report.h"

#include <cstdio>

#include "iso_time.h"
#include "tool_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Up to the next second: "next try in 1 s", never "in 0 s".
Clock::duration WholeSeconds(Clock::duration duration) {
    // Rounded up: 1 ms gives 1 s and 1001 ms gives 2 s. A time already past gives 0.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return std::chrono::seconds(ms <= 0 ? 0 : (ms + 999) / 1000);
}

}  // namespace

std::string DurationText(Clock::duration duration) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // Rounded to the nearest second: 499 ms becomes 0 and is told as "under 1 s", 500 ms becomes
    // 1.
    const long long s = (ms + 500) / 1000;
    if (s <= 0) return ms > 0 ? "under 1 s" : "0 s";
    static const struct {
        long long seconds;
        const char* name;
    } kUnits[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
    // Stops one entry short, since the body reads entry i + 1; anything below a minute falls
    // through to the plain seconds at the end.
    for (std::size_t i = 0; i + 1 < sizeof kUnits / sizeof kUnits[0]; ++i) {
        if (s < kUnits[i].seconds) continue;
        // The largest unit and the next one: "2 min 10 s", "3 h 5 min".
        const long long rest = s % kUnits[i].seconds / kUnits[i + 1].seconds;
        // 7500 s is 2 h with 300 s over, so "2 h 5 min". What is smaller than the second unit is
        // dropped: 3605 s is "1 h".
        std::string text = std::to_string(s / kUnits[i].seconds) + " " + kUnits[i].name;
        if (rest > 0) text += " " + std::to_string(rest) + " " + kUnits[i + 1].name;
        return text;
    }
    return std::to_string(s) + " s";
}

long long NextTryEpoch(const GatewayUnit& unit, Clock::time_point now) {
    // The steady clock gives only the distance to the try, which is added to the present
    // wall-clock time. A try already due gives the present second.
    return EpochNow() + std::chrono::duration_cast<std::chrono::seconds>(WholeSeconds(unit.health.next_try() - now)).count();
}

std::string HealthText(const GatewayUnit& unit, Clock::time_point now) {
    const UnitHealth& health = unit.health;
    switch (health.state()) {
        case HealthState::Online: return "online";
        case HealthState::Failing:
            return "failing (" + std::to_string(health.failed_rounds()) + " of " +
                   std::to_string(health.offline_after()) + ")";
        case HealthState::Offline:
            // offline_since is the wall-clock time kept by SayChange, while the wait is measured
            // on the steady clock.
            return "offline since " + IsoTimeWithOffset(unit.offline_since) + ", next try in " +
                   DurationText(WholeSeconds(health.next_try() - now));
    }
    return "";
}

long long SayChange(GatewayUnit& unit, const HealthChange& change, Clock::time_point now) {
    // Read once, so that the time kept in the unit and the one returned for the record are the
    // same.
    const long long epoch = EpochNow();
    const std::string cause = change.to == HealthState::Online ? "" : unit.last_failure;
    if (change.to == HealthState::Offline) {
        unit.offline_since = epoch;
        Log(LogLevel::Info, "%s (dev id %u): offline after %d failed rounds (%s); next try in %s",
            UnitLabel(unit).c_str(), unit.dev_id, change.failed_rounds, cause.c_str(),
            DurationText(WholeSeconds(unit.health.next_try() - now)).c_str());
    } else if (change.to == HealthState::Failing) {
        Log(LogLevel::Info, "%s (dev id %u): failing (%d of %d): %s", UnitLabel(unit).c_str(), unit.dev_id,
            change.failed_rounds, unit.health.offline_after(), cause.c_str());
    } else {
        Log(LogLevel::Info, "%s: online again after %s", UnitLabel(unit).c_str(),
            DurationText(change.since_left_online).c_str());
    }
    return epoch;
}

void PrintHealthSummary(const std::vector<GatewayUnit>& units, Clock::time_point now) {
    for (const GatewayUnit& unit : units) {
        const UnitHealth& health = unit.health;
        // A round asked either completes or fails, so the failed ones are the difference. The
        // offline time includes a spell still running at `now`.
        Log(LogLevel::Info,
                     "%s (dev id %u): asked %d rounds, completed %d, failed %d; offline %s in all; "
                     "%d changes of state; now %s",
                     UnitLabel(unit).c_str(), unit.dev_id, health.asked(), health.completed(),
                     health.asked() - health.completed(), DurationText(health.OfflineTime(now)).c_str(),
                     health.transitions(), HealthStateName(health.state()));
    }
}
