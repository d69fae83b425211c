#pragma once

#include <string>

#include "outputs/mqtt/mqtt_bridge.h"
#include "polling/round_sink.h"

// The broker as an output of the rounds: each unit's availability and, for
// a completed round, its state; the discovery again when Home Assistant
// comes back; the goodbye at the end. Its set topics are an input's.
class MqttSink : public RoundSink {
public:
    explicit MqttSink(MqttBridge& bridge) : bridge_(bridge) {}

    void RoundEnded(const RoundEnd& round) override;
    bool Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) override;
    void Finished() override { bridge_.Stop(); }

private:
    MqttBridge& bridge_;
    std::string time_;  // the round's, its room kept
};
