/*
 * Turns round times into a few log lines, with the last overrun figure logged as the state that
 * decides whether the next round is news.
 */
#include "polling/slow_rounds.h"

#include "tool_log.h"

void SlowRounds::Round(double ms) {
    if (interval_ms_ <= 0) return;
    if (ms <= interval_ms_) {
        // With no overrun said, the count stays untouched.
        if (said_ms_ <= 0 || ++rounds_within_ < kRoundsBack) return;
        Log(LogLevel::Info, "orvo-host: rounds are back within --interval %.3g s (the last took %.0f ms)",
            interval_ms_ / 1000, ms);
        said_ms_ = 0;
        rounds_within_ = 0;
        return;
    }
    rounds_within_ = 0;
    // After 1000 ms was said, overruns of 500 to 2000 ms stay quiet; slow drift still adds up
    // against that figure.
    if (said_ms_ > 0 && ms <= 2 * said_ms_ && ms >= said_ms_ / 2) return;
    said_ms_ = ms;
    Log(LogLevel::Warning,
        "orvo-host: a round took %.0f ms, longer than --interval %.3g s: rounds follow each other "
        "with no pause, every %.0f ms",
        ms, interval_ms_ / 1000, ms);
}
