#include "outputs/mqtt/mqtt_sink.h"

#include "iso_time.h"

void MqttSink::RoundEnded(const RoundEnd& round) {
    // The round's time, written into the room of the last one.
    if (round.line_lost) time_.clear();
    else IsoTimeWithOffset(EpochNow(), time_);
    for (const UnitRound& unit : round.units) bridge_.UnitRound(*unit.unit, unit.completed(), time_);
}

bool MqttSink::Idle(IdleLine&, Clock::time_point, Clock::time_point) {
    bridge_.Idle();
    return false;
}
