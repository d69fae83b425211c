#include "inputs/mqtt/mqtt_commands.h"

#include <json/writer.h>

#include "tool_log.h"

MqttCommands::MqttCommands(MqttClient& client, MqttSetTopics topics, const CommandService& service,
                           std::function<void(const MqttMessage&)> others)
    : client_(client), topics_(std::move(topics)), service_(service), others_(std::move(others)) {
    // A set point's newest value wins: one waiting is replaced by a newer.
    client_.NewestWinsOn(&MqttSetTopics::IsSetPoint);
}

bool MqttCommands::Idle(IdleLine& line, Clock::time_point, Clock::time_point until) {
    if (client_.HasMessages()) Take();
    // One command at a time while the round is not due: each is one
    // exchange, so the round is late by one exchange at most.
    while (!waiting_.empty() && Clock::now() < until) {
        const MqttMessage m = std::move(waiting_.front());
        waiting_.pop_front();
        std::string command;
        if (const MqttSetTopics::Unit* unit = topics_.UnitOf(m.topic, command)) Run(m, *unit, command, line);
        else others_(m);
    }
    return !waiting_.empty();
}

// What came in, into this queue once it is empty, so that the client's
// bound holds; what was not kept is answered at once.
void MqttCommands::Take() {
    for (const MqttDropped& d : client_.TakeDropped()) AnswerDropped(d);
    if (!waiting_.empty()) return;
    for (MqttMessage& m : client_.TakeMessages()) waiting_.push_back(std::move(m));
}

// Every command gets a result: one answer a topic for those a newer value
// replaced, and one for those that found the queue full, each with its
// count.
void MqttCommands::AnswerDropped(const MqttDropped& d) {
    std::string command;
    const MqttSetTopics::Unit* unit = topics_.UnitOf(d.topic, command);
    if (unit == nullptr) return;
    if (d.superseded > 0)
        Answer(*unit, command, "\"value\":null,\"result\":null,\"outcome\":null,\"error\":\"" +
                                   std::to_string(d.superseded) +
                                   " older value(s) not run: a newer one came before they were due, and it is run\"");
    if (d.overflowed > 0) {
        Log(LogLevel::Warning, "mqtt: %s %s: %d commands not run: too many at once", unit->name.c_str(), command.c_str(),
            d.overflowed);
        Answer(*unit, command, "\"value\":" + MqttSetTopics::EchoedValue(d.newest) + ",\"result\":null,\"outcome\":null,"
                               "\"error\":\"too many commands at once: " + std::to_string(d.overflowed) +
                               " not run, this value the newest of them\"");
    }
}

void MqttCommands::Answer(const MqttSetTopics::Unit& unit, const std::string& command, const std::string& body) {
    client_.Publish(unit.result, "{\"command\":" + Json::valueToQuotedString(command.c_str()) + "," + body + "}", false);
}

// One message on UNIT/set/COMMAND: a request for the command service, as
// every door's, and its result.
void MqttCommands::Run(const MqttMessage& message, const MqttSetTopics::Unit& unit, const std::string& command,
                       IdleLine& line) {
    const std::string echo = "\"value\":" + MqttSetTopics::EchoedValue(message.payload) + ",";
    // An empty payload is a retained command cleared, as the host advises:
    // said quietly.
    const LogLevel level = message.size == 0 ? LogLevel::Info : LogLevel::Warning;
    auto refuse = [&](const std::string& why) {
        Log(level, "mqtt: %s %s: %s", unit.name.c_str(), command.c_str(), why.c_str());
        Answer(unit, command, echo + "\"result\":null,\"outcome\":null,\"error\":" + Json::valueToQuotedString(why.c_str()));
    };
    std::string why;
    const std::optional<CommandRequest> request = topics_.Request(message, unit, command, why);
    if (!request) return refuse(why);
    const CommandResult done = service_.Run(*request, line.units, line.line);
    if (done.status == CommandResult::Status::NotSent) return refuse("the unit is offline: the command is not sent");
    if (done.status != CommandResult::Status::Ran) return refuse(done.reason);
    Answer(unit, command, echo + "\"code\":" + std::to_string(done.code) + ",\"result\":" + std::to_string(done.result) +
                              ",\"outcome\":" + std::to_string(done.outcome));
}

// Every command gets a result, those the stop came before too.
void MqttCommands::Finished() {
    for (const MqttMessage& m : waiting_) {
        std::string command;
        if (const MqttSetTopics::Unit* unit = topics_.UnitOf(m.topic, command))
            Answer(*unit, command, "\"value\":" + MqttSetTopics::EchoedValue(m.payload) +
                                       ",\"result\":null,\"outcome\":null,\"error\":\"orvo-host stopped before it was run\"");
    }
    waiting_.clear();
}
