#include "mqtt_sink.h"

#include "iso_time.h"

void MqttSink::RoundEnded(const RoundEnd& round) {
    // The round's time, written into the room of the last one.
    if (round.line_lost) time_.clear();
    else IsoTimeWithOffset(EpochNow(), time_);
    for (const UnitRound& unit : round.units) bridge_.UnitRound(*unit.unit, unit.completed(), time_);
}

bool MqttSink::Idle(IdleLine& line, Clock::time_point, Clock::time_point until) {
    return bridge_.Work(line.units, line.line, until, commands_);
}
