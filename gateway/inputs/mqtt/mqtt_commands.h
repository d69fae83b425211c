#pragma once

#include <deque>
#include <functional>
#include <string>

#include "commands/command_service.h"
#include "inputs/mqtt/mqtt_set_topics.h"
#include "mqtt_client.h"
#include "polling/round_sink.h"

// The broker's set topics as an input of the loop: what came in is taken
// from the client between rounds, each set topic's message handed to the
// command service as a request, one exchange at a time while the next
// round is not due, and every message answered on its unit's result topic,
// those the client dropped or the stop came before too. Messages on the
// gateway's other topics go to `others` (the discovery's).
class MqttCommands : public RoundSink {
public:
    MqttCommands(MqttClient& client, MqttSetTopics topics, const CommandService& service,
                 std::function<void(const MqttMessage&)> others);

    void RoundEnded(const RoundEnd&) override {}
    // True while commands wait.
    bool Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) override;
    void Finished() override;

private:
    void Take();
    void AnswerDropped(const MqttDropped& dropped);
    void Run(const MqttMessage& message, const MqttSetTopics::Unit& unit, const std::string& command, IdleLine& line);
    void Answer(const MqttSetTopics::Unit& unit, const std::string& command, const std::string& body);

    MqttClient& client_;
    MqttSetTopics topics_;
    const CommandService& service_;
    std::function<void(const MqttMessage&)> others_;
    std::deque<MqttMessage> waiting_;  // taken from the client, not yet run
};
