#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "mqtt_settings.h"
#include "mqtt_client.h"
#include "polling/gateway_unit.h"

// The units on an MQTT broker, under PREFIX/GATEWAY:
//   availability                 the gateway's: online, offline (its last will)
//   health                       the gateway's health, as /health gives it, on each change
//   UNIT/availability            the unit's health: online (failing included), offline
//   UNIT/state                   retained JSON after every completed round
//   UNIT/set/COMMAND             set points and pulses, run between rounds
//   UNIT/result                  each command's {"command","result","outcome"}
//   UNIT/records                 with --mqtt-records, every stored record (RecordsSink)
// and Home Assistant's device discovery for each unit. Fed by the poll loop;
// nothing here waits for the broker.
class MqttBridge {
public:
    // The default gateway name is made from the host's name and the
    // configuration's `instance`, and the default client id from the
    // gateway's name.
    // `page_url` is the status page where others can reach it (empty:
    // none), for Home Assistant's link to it.
    static std::unique_ptr<MqttBridge> Start(const MqttSettings& mqtt, const std::string& instance, const Json::Value& settings,
                                             const std::vector<GatewayUnit>& units, std::string& error,
                                             const std::string& page_url = "");
    ~MqttBridge();

    // After a unit's round: its availability, and its state when the round
    // completed, with the unit's diagnostics (its own time on the line in
    // the round among them).
    void UnitRound(const GatewayUnit& unit, bool completed, const std::string& time);
    // The gateway's health, retained on PREFIX/GATEWAY/health.
    void PublishHealth(const std::string& json);
    // Between rounds: the discovery again, when Home Assistant came back.
    void Idle();
    // When that is due, while it is.
    std::optional<std::chrono::steady_clock::time_point> DiscoveryDue() const { return discovery_due_; }
    // A message on the gateway's own topics (not a unit's set topic).
    void Handle(const MqttMessage& message);
    // The connection, which the set topics' input shares.
    MqttClient& client() { return *client_; }
    // The gateway's "offline", retained, then the goodbye.
    void Stop();

    // The topics, for the tests and the README.
    const std::string& base() const { return base_; }
    // PREFIX/GATEWAY/UNIT/records: the unit's every stored record.
    std::string RecordsTopic(int station) const;
    // The gateway's name, as its topics' level is made of it.
    const std::string& gateway_name() const { return gateway_name_; }

private:
    struct UnitTopics {
        int station = 0;   // the unit's, one a line
        std::string name;  // the topic level
        std::string availability, state, set;
        std::string discovery_topic, discovery;
        std::string last_availability;
        double exchange_seconds = 0;  // the unit's time on the line, up to its last round
    };
    MqttBridge() = default;
    void PublishDiscovery();
    void ClearRemoved(const MqttMessage& listed);

    std::string discovery_prefix_;  // "none": no discovery
    Json::Value settings_;
    std::unique_ptr<MqttClient> client_;
    std::string base_, bridge_availability_, discovery_list_, gateway_name_, health_topic_;
    std::string gateway_discovery_topic_, gateway_discovery_;
    std::string last_round_;  // a unit's last completed round, its room kept
    // A round's report and state, their room kept from round to round.
    std::vector<char> report_room_;
    std::string report_, state_;
    std::string own_object_prefix_;  // every object id this gateway gives its units begins so
    std::vector<UnitTopics> units_;  // in the order of the line's units
    std::vector<std::string> pulses_;  // the run mode's pulse commands by name
    bool stopped_ = false;
    // Home Assistant came back: the discovery goes again at this time, a
    // random moment in the next few seconds, so that a fleet of gateways
    // does not answer all at once.
    std::optional<std::chrono::steady_clock::time_point> discovery_due_;
};
