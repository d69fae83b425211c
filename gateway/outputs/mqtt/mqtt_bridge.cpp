#include "outputs/mqtt/mqtt_bridge.h"

#include <fstream>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <random>
#include <sstream>
#include <set>

#include <json/writer.h>

#include "compact_json.h"
#include "decimal_digits.h"
#include "config/run_mode_setting.h"
#include "outputs/mqtt/discovery_list.h"
#include "polling/stop_signal.h"
#include "ha_discovery.h"
#include "polling/device_report.h"
#include "pulse_commands.h"
#include "iso_time.h"
#include "tool_log.h"
#include "topic_names.h"
#include "unit_state.h"

namespace {

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "gateway";
    return name;
}

// The host name, and the configuration's instance where one host runs a
// line per instance: nothing of the line's address, so that a new port, a
// new TCP address or ttyUSB0 coming back as ttyUSB1 keeps every topic and
// entity.
std::string DefaultGateway(const std::string& instance) {
    return HostName() + (instance.empty() ? "" : "-" + instance);
}

// The machine's own id (systemd's, made at its first boot): two gateways
// made from one image share their host name, never this.
std::string MachineId() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    in >> id;
    return id.size() >= 12 ? id.substr(0, 12) : "";
}

// orvo-host-GATEWAY-MACHINE: the gateway's name is unique among those on a
// broker (it names their topics), and the machine's id keeps apart two
// gateways made from one image: two gateways never knock each other off
// the broker with one id, whatever line each serves.
std::string DefaultClientId(const std::string& gateway) {
    const std::string machine = MachineId();
    return "orvo-host-" + ObjectIdPart(gateway) + (machine.empty() ? "" : "-" + machine);
}

}  // namespace

std::unique_ptr<MqttBridge> MqttBridge::Start(const MqttSettings& mqtt, const std::string& instance, const Json::Value& settings,
                                              const std::vector<GatewayUnit>& units, std::string& error,
                                              const std::string& page_url) {
    std::unique_ptr<MqttBridge> bridge(new MqttBridge());
    bridge->discovery_prefix_ = mqtt.discovery_prefix;
    bridge->settings_ = settings;
    const std::string gateway_name = mqtt.gateway.empty() ? DefaultGateway(instance) : mqtt.gateway;
    const std::string gateway = TopicLevel(gateway_name);
    bridge->base_ = mqtt.prefix + "/" + gateway;
    bridge->gateway_name_ = gateway_name;
    bridge->health_topic_ = bridge->base_ + "/health";
    bridge->bridge_availability_ = bridge->base_ + "/availability";
    bridge->discovery_list_ = bridge->base_ + "/discovery";
    bridge->own_object_prefix_ = "orvo_" + ObjectIdPart(gateway_name) + "_";
    const int mode = RunModeSetting(settings);
    for (const auto& [name, id] : PulseCommands(mode)) bridge->pulses_.push_back(name);

    std::set<std::string> names;
    const bool discovery = mqtt.discovery_prefix != "none";
    for (const GatewayUnit& unit : units) {
        UnitTopics t;
        t.station = unit.station;
        t.name = UnitTopicName(unit.name, unit.dev_id);
        if (!names.insert(t.name).second) {
            error = "--mqtt: two units would share the topic name " + t.name + "; give them other names";
            return nullptr;
        }
        const std::string at = bridge->base_ + "/" + t.name;
        t.availability = at + "/availability";
        t.state = at + "/state";
        t.set = at + "/set";
        DiscoveredUnit d;
        d.object_id = UnitObjectId(gateway_name, unit.dev_id);
        d.name = unit.name.empty() ? t.name : unit.name;
        d.station_text = "station " + std::to_string(unit.station) + ", dev id " + std::to_string(unit.dev_id);
        d.bridge_availability = bridge->bridge_availability_;
        d.availability = t.availability;
        d.state_topic = t.state;
        d.set_topic = t.set;
        d.pulses = bridge->pulses_;
        const UnitSettings& site = unit.site;
        for (const std::string& pulse : d.pulses)
            d.pulse_labels.push_back(pulse == "pulse_coil_1"   ? site.pulse_names[0]
                                     : pulse == "pulse_coil_2" ? site.pulse_names[1]
                                                               : "");
        d.mode_commands = !site.pulse_means[0].empty() || !site.pulse_means[1].empty();
        d.temperature_min = site.temperature.low;
        d.temperature_max = site.temperature.high;
        d.humidity_min = site.humidity.low;
        d.humidity_max = site.humidity.high;
        d.version = ORVO_VERSION;
        d.gateway_object_id = "orvo_" + ObjectIdPart(gateway_name);
        d.configuration_url = page_url;
        if (discovery) {
            t.discovery_topic = DiscoveryTopic(mqtt.discovery_prefix, d);
            t.discovery = DiscoveryConfig(d);
        }
        bridge->units_.push_back(t);
    }
    if (discovery) {
        DiscoveredGateway g{"orvo_" + ObjectIdPart(gateway_name), gateway_name, bridge->bridge_availability_,
                            bridge->health_topic_, page_url, ORVO_VERSION};
        bridge->gateway_discovery_topic_ = GatewayDiscoveryTopic(mqtt.discovery_prefix, g);
        bridge->gateway_discovery_ = GatewayDiscoveryConfig(g);
    }
    std::vector<std::string> subscriptions = {bridge->base_ + "/+/set/+", bridge->discovery_list_};
    if (discovery) subscriptions.push_back(mqtt.discovery_prefix + "/status");
    const std::string client_id = mqtt.client_id.empty() ? DefaultClientId(gateway_name) : mqtt.client_id;
    if (mqtt.insecure)
        Log(LogLevel::Warning, "mqtt: --mqtt-insecure: the broker's certificate is not checked; anyone between "
                               "this gateway and %s can read and change what it sends", mqtt.host.c_str());
    const std::size_t most_list = MostDiscoveryListBytes({mqtt.discovery_prefix + "/device/", bridge->own_object_prefix_});
    bridge->client_ = MqttClient::Start(mqtt, client_id, bridge->bridge_availability_, "offline",
                                        std::move(subscriptions), {{bridge->discovery_list_, most_list}}, error);
    if (!bridge->client_) return nullptr;
    // Retained, so that every connect sends them again; the list of
    // discovered units goes after the subscription to it, so that the old
    // list reaches us first and its removed units are cleared.
    bridge->client_->Publish(bridge->bridge_availability_, "online", true);
    for (UnitTopics& t : bridge->units_) {
        t.last_availability = "online";
        bridge->client_->Publish(t.availability, "online", true);
    }
    bridge->PublishDiscovery();
    return bridge;
}

MqttBridge::~MqttBridge() { Stop(); }

void MqttBridge::Stop() {
    if (stopped_ || !client_) return;
    stopped_ = true;
    // A reload starts again at once: the gateway stays "online", and no
    // last will is sent either, for the goodbye is a clean one.
    client_->Stop(Reloading() ? "" : bridge_availability_, "offline", 1000);
}

void MqttBridge::PublishDiscovery() {
    if (discovery_prefix_ == "none") return;
    client_->Publish(gateway_discovery_topic_, gateway_discovery_, true);
    Json::Value list(Json::arrayValue);
    for (const UnitTopics& t : units_) {
        client_->Publish(t.discovery_topic, t.discovery, true);
        list.append(t.discovery_topic);
    }
    client_->Publish(discovery_list_, CompactJson(list), true);
}

// A retained list from an earlier run: the configs of units no longer on
// the line are cleared, so that Home Assistant drops them.
void MqttBridge::ClearRemoved(const MqttMessage& listed) {
    const DiscoveryOwner owner{discovery_prefix_ + "/device/", own_object_prefix_};
    if (listed.size > listed.payload.size()) {
        Log(LogLevel::Warning, "mqtt: %s: a list of %zu bytes is refused, past the %zu bytes of the longest this "
            "gateway publishes: nothing is cleared", discovery_list_.c_str(), listed.size, listed.payload.size());
        return;
    }
    std::set<std::string> current;
    for (const UnitTopics& t : units_) current.insert(t.discovery_topic);
    std::vector<std::string> removed;
    std::string why;
    if (!RemovedDiscoveryTopics(listed.payload, owner, current, removed, why)) {
        Log(LogLevel::Warning, "mqtt: %s is not a list of discovery topics (%s): nothing is cleared",
            discovery_list_.c_str(), why.c_str());
        return;
    }
    for (const std::string& name : removed) {
        Log(LogLevel::Info, "mqtt: %s is no longer on this line: its discovery is cleared", name.c_str());
        client_->Publish(name, "", true);
    }
}

// Each round's state is written into the room of the last: no allocation.
void MqttBridge::PublishHealth(const std::string& json) { client_->Publish(health_topic_, json, true); }

void MqttBridge::UnitRound(const GatewayUnit& unit, bool completed, const std::string& time) {
    const auto t = std::find_if(units_.begin(), units_.end(), [&](const UnitTopics& u) { return u.station == unit.station; });
    if (t == units_.end()) return;
    const char* availability = unit.health.state() == HealthState::Offline ? "offline" : "online";
    if (t->last_availability != availability) {
        t->last_availability = availability;
        client_->Publish(t->availability, t->last_availability, true);
    }
    // The unit's own exchanges of this round: its part of the line's time.
    const double round_ms = (unit.tallies.seconds - t->exchange_seconds) * 1000;
    t->exchange_seconds = unit.tallies.seconds;
    if (!completed) return;
    ReportTextInto(*unit.device, report_room_, report_);
    WriteUnitStateJson(unit.sink->last_published(), time, report_, state_);
    if (!state_.empty()) {
        state_.pop_back();  // the state's closing brace
        if (unit.last_completed > 0) IsoTimeWithOffset(unit.last_completed, last_round_);
        else last_round_.clear();
        state_ += ",\"diagnostics\":{\"round_ms\":";
        AppendRounded(state_, round_ms);
        state_ += ",\"failed_rounds\":";
        AppendDecimal(state_, unit.health.failed_rounds());
        state_ += ",\"timeouts\":";
        AppendDecimal(state_, unit.tallies.timeouts);
        state_ += ",\"exceptions\":";
        AppendDecimal(state_, unit.tallies.exceptions);
        state_ += ",\"last_round\":";
        if (last_round_.empty()) {
            state_ += "null";
        } else {
            state_ += '"';
            state_ += last_round_;
            state_ += '"';
        }
        state_ += "}}";
    }
    client_->Publish(t->state, state_, true, 0);
}

std::string MqttBridge::RecordsTopic(int station) const {
    for (const UnitTopics& t : units_)
        if (t.station == station) return base_ + "/" + t.name + "/records";
    return "";
}

void MqttBridge::Idle() {
    if (!client_ || !discovery_due_ || std::chrono::steady_clock::now() < *discovery_due_) return;
    discovery_due_.reset();
    PublishDiscovery();
}

// The gateway's own topics: its retained list of discovered units, and
// Home Assistant's return.
void MqttBridge::Handle(const MqttMessage& m) {
    if (m.topic == discovery_list_) {
        ClearRemoved(m);
    } else if (m.topic == discovery_prefix_ + "/status" && m.payload == "online") {
        std::random_device seed;
        std::uniform_int_distribution<int> ms(500, 3000);
        discovery_due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms(seed));
    }
}
