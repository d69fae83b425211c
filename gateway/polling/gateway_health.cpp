/*
 * Gathers the state of the line, the units, the history and the broker after a round, then judges
 * it in two forms: sentences for people and a short byte key to compare between rounds. Both forms
 * test the same conditions and share LateAfter, so a condition added to the reasons has to go into
 * the key as well.
 */
#include "polling/gateway_health.h"

#include <algorithm>

#include "iso_time.h"


namespace {

// A unit is late once three intervals have passed without a completed round.
constexpr double kIntervalsLate = 3;

// Rounded to whole seconds, with an interval under 1 s counted as 1: 0.2 s gives 3, and 2.5 s
// gives 8 (7.5 + 0.5, cut).
long long LateAfter(const GatewayHealthInputs& in) {
    return static_cast<long long>(kIntervalsLate * std::max(in.interval_s, 1.0) + 0.5);
}

}  // namespace

GatewayHealthInputs HealthInputsOf(const RoundEnd& round, double interval_s, const HistoryStore* history,
                                   const std::function<bool()>& broker_connected) {
    GatewayHealthInputs in;
    in.line_lost = round.line_lost;
    // Worst() is in milliseconds. On a line whose rounds outlast the interval, the interval alone
    // would make units late that are merely waiting their turn.
    const double worst_round_s = round.counts != nullptr ? round.counts->round_ms.Worst() / 1000 : round.seconds;
    in.interval_s = std::max(interval_s, worst_round_s);
    in.now_epoch = EpochNow();
    in.history_open = history != nullptr;
    in.history_writing = history == nullptr || history->Writing();
    in.mqtt_on = static_cast<bool>(broker_connected);
    // The function is empty without MQTT, and calling it then would throw; mqtt_on guards the
    // call.
    in.broker_connected = in.mqtt_on && broker_connected();
    return in;
}

void GatewayHealthKey(const std::vector<GatewayUnit>& units, const GatewayHealthInputs& in,
                      std::vector<unsigned char>& key) {
    key.clear();
    // The first byte is the gateway's, one bit a condition; then comes one byte a unit, the state
    // above the late bit. An offline unit that is late gives 2 << 1 | 1 = 5.
    key.push_back(static_cast<unsigned char>(in.line_lost | (in.history_open && !in.history_writing) << 1 |
                                             (in.mqtt_on && !in.broker_connected) << 2));
    for (const GatewayUnit& unit : units) {
        const bool late = unit.last_completed == 0 || in.now_epoch - unit.last_completed > LateAfter(in);
        key.push_back(static_cast<unsigned char>(static_cast<int>(unit.health.state()) << 1 | (late ? 1 : 0)));
    }
}

std::vector<std::string> GatewayHealthReasons(const std::vector<GatewayUnit>& units, const GatewayHealthInputs& in) {
    std::vector<std::string> reasons;
    if (in.line_lost) reasons.push_back("the line is lost");
    const long long late_after = LateAfter(in);
    for (const GatewayUnit& unit : units) {
        const std::string label = UnitLabel(unit) + " (dev id " + std::to_string(unit.dev_id) + ")";
        switch (unit.health.state()) {
            // The continue skips the lateness test below, so a unit gives one reason at most.
            case HealthState::Offline: reasons.push_back(label + " is offline"); continue;
            case HealthState::Failing:
                reasons.push_back(label + " is failing" + (unit.last_failure.empty() ? "" : ": " + unit.last_failure));
                continue;
            case HealthState::Online: break;
        }
        if (unit.last_completed == 0) reasons.push_back(label + " has completed no round yet");
        else if (in.now_epoch - unit.last_completed > late_after)
            reasons.push_back(label + " has completed no round for " + std::to_string(in.now_epoch - unit.last_completed) +
                              " s");
    }
    if (in.history_open && !in.history_writing) reasons.push_back("the history is not written");
    if (in.mqtt_on && !in.broker_connected) reasons.push_back("the broker is away");
    return reasons;
}
