#pragma once

#include <string>
#include <vector>

#include "history_store.h"
#include "outputs/mqtt/mqtt_bridge.h"
#include "polling/round_sink.h"

// The broker as an output of the rounds: each unit's availability and, for
// a completed round, its state; the gateway's health on each change; the
// discovery again when Home Assistant comes back; the goodbye at the end.
// Its set topics are an input's.
class MqttSink : public RoundSink {
public:
    // `history` is the history written, or nullptr; `interval_s` the
    // rounds' interval, for a unit's lateness.
    explicit MqttSink(MqttBridge& bridge, const HistoryStore* history = nullptr, double interval_s = 1)
        : bridge_(bridge), history_(history), interval_s_(interval_s) {}

    void RoundEnded(const RoundEnd& round) override;
    bool Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) override;
    void WaitOn(IdleWait& wait, Clock::time_point) override {
        if (const auto due = bridge_.DiscoveryDue()) wait.By(*due);
    }
    void Finished() override { bridge_.Stop(); }

private:
    void Health(const RoundEnd& round);

    MqttBridge& bridge_;
    const HistoryStore* history_;
    double interval_s_;
    std::string time_;  // the round's, its room kept
    std::vector<unsigned char> health_key_, last_health_key_;
    bool health_said_ = false;
};
