#include "outputs/mqtt/mqtt_sink.h"

#include <algorithm>

#include "health_json.h"
#include "iso_time.h"
#include "polling/gateway_health.h"

void MqttSink::RoundEnded(const RoundEnd& round) {
    // The round's time, written into the room of the last one.
    if (round.line_lost) time_.clear();
    else IsoTimeWithOffset(EpochNow(), time_);
    for (const UnitRound& unit : round.units) bridge_.UnitRound(*unit.unit, unit.completed(), time_);
    Health(round);
}

// Published when what it depends on changed: a round like the last costs
// no text.
void MqttSink::Health(const RoundEnd& round) {
    const GatewayHealthInputs in =
        HealthInputsOf(round, interval_s_, history_, [this] { return bridge_.client().connected(); });
    GatewayHealthKey(*round.all_units, in, health_key_);
    if (health_said_ && health_key_ == last_health_key_) return;
    last_health_key_ = health_key_;
    health_said_ = true;
    bridge_.PublishHealth(HealthJson(GatewayHealthReasons(*round.all_units, in), round.all_units->size()));
}

bool MqttSink::Idle(IdleLine&, Clock::time_point, Clock::time_point) {
    bridge_.Idle();
    return false;
}
