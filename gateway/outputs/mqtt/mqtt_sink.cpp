#include "mqtt_sink.h"

#include "iso_time.h"

void MqttSink::RoundEnded(RoundEnd& round) {
    const std::string time = round.line_lost ? "" : IsoTimeWithOffset(EpochNow());
    for (const UnitRound& unit : round.units) bridge_.UnitRound(*unit.unit, unit.completed(), time);
}

bool MqttSink::Idle(IdleLine& line, Clock::time_point, Clock::time_point until) {
    return bridge_.Work(line.units, line.line, until);
}
