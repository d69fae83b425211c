#pragma once

#include <string>

#include "command_service.h"
#include "mqtt_bridge.h"
#include "round_sink.h"

// The broker as an output of the rounds: each unit's availability and, for
// a completed round, its state; the set topics' commands while the loop
// waits; the goodbye at the end.
class MqttSink : public RoundSink {
public:
    MqttSink(MqttBridge& bridge, const CommandService& commands) : bridge_(bridge), commands_(commands) {}

    void RoundEnded(const RoundEnd& round) override;
    bool Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) override;
    void Finished() override { bridge_.Stop(); }

private:
    MqttBridge& bridge_;
    const CommandService& commands_;
    std::string time_;  // the round's, its room kept
};
