#include "mqtt_bridge.h"

#include <fstream>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <random>
#include <sstream>
#include <set>

#include <json/reader.h>
#include <json/writer.h>

#include "ha_discovery.h"
#include "device_report.h"
#include "run_mode.h"
#include "signal_ids.h"
#include "tool_log.h"
#include "topic_names.h"
#include "unit_state.h"

namespace {

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "gateway";
    return name;
}

// The line as the default names take it: ttyUSB0, 10.0.0.5_502, simulated.
std::string LineLabel(const HostOptions& o) {
    switch (o.connection) {
        case HostOptions::Connection::Rtu: {
            const std::size_t slash = o.device.rfind('/');
            return TopicLevel(slash == std::string::npos ? o.device : o.device.substr(slash + 1));
        }
        case HostOptions::Connection::Tcp: return TopicLevel(o.tcp_host + "_" + std::to_string(o.tcp_port));
        case HostOptions::Connection::Simulate: break;
    }
    return "simulated";
}

std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

// A set payload is a set point or PRESS: a few bytes. A longer one is
// refused, and its echo is a short prefix of it.
constexpr std::size_t kMostSetPayload = 64;
constexpr std::size_t kMostEchoed = 32;
const char kPress[] = "PRESS";  // the discovery's payload_press

// The payload as a JSON string, every byte of it (a NUL too), cut short.
std::string EchoedValue(const std::string& payload) {
    const bool cut = payload.size() > kMostEchoed;
    return JsonText(Json::Value(cut ? payload.substr(0, kMostEchoed) + "..." : payload));
}

// The pulse commands of the run mode, by name, with the signal id each
// sends: one per command coil the mode accepts.
std::map<std::string, std::string> PulseIds(int mode) {
    std::map<std::string, std::string> ids;
    for (const SignalId& signal : kSignalIds) {
        if (signal.code != kCoilPulseCode || FindSignalId(signal.id, kCoilPulseCode, mode) == nullptr) continue;
        ids.emplace("pulse_coil_" + std::to_string(signal.address), std::string(signal.id));
    }
    return ids;
}

// The host name, and the configuration's instance where one host runs a
// line per instance: nothing of the line's address, so that a new port, a
// new TCP address or ttyUSB0 coming back as ttyUSB1 keeps every topic and
// entity.
std::string DefaultGateway(const HostOptions& options) {
    const std::string instance = ConfigInstance(options);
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

// orvo-host-HOST-LINE-MACHINE: unique per machine and line, so that two
// gateways never knock each other off the broker with one id.
std::string DefaultClientId(const HostOptions& options) {
    const std::string machine = MachineId();
    return "orvo-host-" + ObjectIdPart(HostName()) + "-" + LineLabel(options) + (machine.empty() ? "" : "-" + machine);
}

const char* kSetPoints[][2] = {{"temperature_set_point", "set-temp"}, {"humidity_set_point", "set-humi"}};

}  // namespace

std::unique_ptr<MqttBridge> MqttBridge::Start(const HostOptions& options, const Json::Value& settings,
                                              const std::vector<GatewayUnit>& units, std::string& error) {
    std::unique_ptr<MqttBridge> bridge(new MqttBridge());
    bridge->options_ = options;
    bridge->settings_ = settings;
    const MqttSettings& mqtt = options.mqtt;
    const std::string gateway_name = mqtt.gateway.empty() ? DefaultGateway(options) : mqtt.gateway;
    const std::string gateway = TopicLevel(gateway_name);
    bridge->base_ = mqtt.prefix + "/" + gateway;
    bridge->bridge_availability_ = bridge->base_ + "/availability";
    bridge->discovery_list_ = bridge->base_ + "/discovery";
    bridge->own_object_prefix_ = "orvo_" + ObjectIdPart(gateway_name) + "_";
    int mode = 1;
    try {
        mode = RunModeFromSettings(settings).value_or(1);
    } catch (const std::exception&) {
        mode = 0;
    }
    bridge->pulse_ids_ = PulseIds(mode);
    for (const auto& [name, id] : bridge->pulse_ids_) bridge->pulses_.push_back(name);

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
        t.result = at + "/result";
        DiscoveredUnit d;
        d.object_id = UnitObjectId(gateway_name, unit.dev_id);
        d.name = unit.name.empty() ? t.name : unit.name;
        d.station_text = "station " + std::to_string(unit.station) + ", dev id " + std::to_string(unit.dev_id);
        d.bridge_availability = bridge->bridge_availability_;
        d.availability = t.availability;
        d.state_topic = t.state;
        d.set_topic = t.set;
        d.pulses = bridge->pulses_;
        const UnitSettings& site = UnitSettingsFor(options, unit.station);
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
        if (discovery) {
            t.discovery_topic = DiscoveryTopic(mqtt.discovery_prefix, d);
            t.discovery = DiscoveryConfig(d);
        }
        bridge->units_.push_back(t);
    }
    std::vector<std::string> subscriptions = {bridge->base_ + "/+/set/+", bridge->discovery_list_};
    if (discovery) subscriptions.push_back(mqtt.discovery_prefix + "/status");
    const std::string client_id = mqtt.client_id.empty() ? DefaultClientId(options) : mqtt.client_id;
    if (mqtt.insecure)
        Log(LogLevel::Warning, "mqtt: --mqtt-insecure: the broker's certificate is not checked; anyone between "
                               "this gateway and %s can read and change what it sends", mqtt.host.c_str());
    bridge->client_ = MqttClient::Start(mqtt, client_id, bridge->bridge_availability_, "offline",
                                        std::move(subscriptions), error);
    if (!bridge->client_) return nullptr;
    // A set point's newest value wins: one waiting is replaced by a newer.
    bridge->client_->NewestWinsOn([](const std::string& topic) {
        for (const auto& pair : kSetPoints) {
            const std::string tail = std::string("/set/") + pair[0];
            if (topic.size() > tail.size() && topic.compare(topic.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        }
        return false;
    });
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
    // Every command gets a result, those the stop came before too.
    for (const MqttMessage& m : waiting_)
        for (const UnitTopics& t : units_)
            if (m.topic.rfind(t.set + "/", 0) == 0)
                Answer(t, m.topic.substr(t.set.size() + 1), "\"value\":" + EchoedValue(m.payload) +
                                                                ",\"result\":null,\"outcome\":null,"
                                                                "\"error\":\"orvo-host stopped before it was run\"");
    waiting_.clear();
    client_->Stop(bridge_availability_, "offline", 1000);
}

void MqttBridge::PublishDiscovery() {
    if (options_.mqtt.discovery_prefix == "none") return;
    Json::Value list(Json::arrayValue);
    for (const UnitTopics& t : units_) {
        client_->Publish(t.discovery_topic, t.discovery, true);
        list.append(t.discovery_topic);
    }
    client_->Publish(discovery_list_, JsonText(list), true);
}

// A retained list from an earlier run: the configs of units no longer on
// the line are cleared, so that Home Assistant drops them.
void MqttBridge::ClearRemoved(const std::string& listed) {
    Json::Value list;
    Json::CharReaderBuilder reader;
    std::string why;
    std::istringstream in(listed);
    if (!Json::parseFromStream(reader, in, &list, &why) || !list.isArray()) return;
    std::set<std::string> current;
    for (const UnitTopics& t : units_) current.insert(t.discovery_topic);
    const std::string prefix = options_.mqtt.discovery_prefix + "/device/";
    for (const Json::Value& topic : list) {
        if (!topic.isString()) continue;
        const std::string name = topic.asString();
        // Only configs this gateway could have made, never a topic of anyone
        // else: PREFIX/device/<this gateway's object ids>_*/config.
        const std::string own = prefix + own_object_prefix_;
        const std::string tail = "/config";
        const bool ours = name.size() > own.size() + tail.size() && name.rfind(own, 0) == 0 &&
                          name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
                          name.find('/', own.size()) == name.size() - tail.size();
        if (current.count(name) != 0 || !ours || name.find_first_of("+#") != std::string::npos) continue;
        Log(LogLevel::Info, "mqtt: %s is no longer on this line: its discovery is cleared", name.c_str());
        client_->Publish(name, "", true);
    }
}

// Each round's state is written into the room of the last: no allocation.
void MqttBridge::UnitRound(const GatewayUnit& unit, bool completed, const std::string& time) {
    const auto t = std::find_if(units_.begin(), units_.end(), [&](const UnitTopics& u) { return u.station == unit.station; });
    if (t == units_.end()) return;
    const char* availability = unit.health.state() == HealthState::Offline ? "offline" : "online";
    if (t->last_availability != availability) {
        t->last_availability = availability;
        client_->Publish(t->availability, t->last_availability, true);
    }
    if (!completed) return;
    ReportTextInto(*unit.device, report_room_, report_);
    WriteUnitStateJson(unit.sink->last_published(), time, report_, state_);
    client_->Publish(t->state, state_, true, 0);
}

bool MqttBridge::Work(std::vector<GatewayUnit>& units, ModbusLine& line, std::chrono::steady_clock::time_point until,
                      const CommandService& service) {
    if (!client_) return false;
    if (discovery_due_ && std::chrono::steady_clock::now() >= *discovery_due_) {
        discovery_due_.reset();
        PublishDiscovery();
    }
    if (client_->HasMessages()) Take();
    // One command at a time while the round is not due: each is one
    // exchange, so the round is late by one exchange at most.
    while (!waiting_.empty() && std::chrono::steady_clock::now() < until) {
        const MqttMessage m = std::move(waiting_.front());
        waiting_.pop_front();
        if (m.topic == discovery_list_) {
            ClearRemoved(m.payload);
        } else if (m.topic == options_.mqtt.discovery_prefix + "/status") {
            if (m.payload == "online") {
                std::random_device seed;
                std::uniform_int_distribution<int> ms(500, 3000);
                discovery_due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms(seed));
            }
        } else {
            Command(m, units, line, service);
        }
    }
    return !waiting_.empty();
}

// What came in, into the bridge's own queue once that is empty, so that
// the client's bound holds; what was not kept is answered at once.
void MqttBridge::Take() {
    for (const MqttDropped& d : client_->TakeDropped()) AnswerDropped(d);
    if (!waiting_.empty()) return;
    for (MqttMessage& m : client_->TakeMessages()) waiting_.push_back(std::move(m));
}

// Every command gets a result: one answer a topic for those a newer value
// replaced, and one for those that found the queue full, each with its
// count.
void MqttBridge::AnswerDropped(const MqttDropped& d) {
    for (const UnitTopics& t : units_) {
        if (d.topic.rfind(t.set + "/", 0) != 0) continue;
        const std::string command = d.topic.substr(t.set.size() + 1);
        if (d.superseded > 0)
            Answer(t, command, "\"value\":null,\"result\":null,\"outcome\":null,\"error\":\"" +
                                   std::to_string(d.superseded) +
                                   " older value(s) not run: a newer one came before they were due, and it is run\"");
        if (d.overflowed > 0) {
            Log(LogLevel::Warning, "mqtt: %s %s: %d commands not run: too many at once", t.name.c_str(),
                command.c_str(), d.overflowed);
            Answer(t, command, "\"value\":" + EchoedValue(d.newest) + ",\"result\":null,\"outcome\":null,"
                               "\"error\":\"too many commands at once: " + std::to_string(d.overflowed) +
                               " not run, this value the newest of them\"");
        }
        return;
    }
}

void MqttBridge::Answer(const UnitTopics& unit, const std::string& command, const std::string& body) {
    client_->Publish(unit.result, "{\"command\":" + Json::valueToQuotedString(command.c_str()) + "," + body + "}", false);
}

// One message on UNIT/set/COMMAND: checked by the command line's own rules,
// then the same DeviceIoControl, exchange and outcome query.
void MqttBridge::Command(const MqttMessage& message, std::vector<GatewayUnit>& units, ModbusLine& line,
                         const CommandService& service) {
    for (std::size_t i = 0; i < units_.size() && i < units.size(); ++i) {
        const UnitTopics& t = units_[i];
        if (message.topic.rfind(t.set + "/", 0) != 0) continue;
        const std::string command = message.topic.substr(t.set.size() + 1);
        const std::string value = message.payload;
        const std::string echo = "\"value\":" + EchoedValue(value) + ",";
        auto refuse = [&](const std::string& why) {
            Log(LogLevel::Warning, "mqtt: %s %s: %s", t.name.c_str(), command.c_str(), why.c_str());
            Answer(t, command, echo + "\"result\":null,\"outcome\":null,\"error\":" +
                                   Json::valueToQuotedString(why.c_str()));
        };
        // Clearing a retained message publishes an empty one: no command.
        if (message.size == 0) return refuse("an empty payload is no command (it clears a retained message): nothing is run");
        if (message.retained)
            return refuse("a retained command is not run: it would run again at every start; clear it with "
                          "mosquitto_pub -r -n -t '" + message.topic + "'");
        if (!options_.mqtt.commands) return refuse("commands are off on this gateway (--mqtt-commands off)");
        if (message.size > kMostSetPayload)
            return refuse("a set payload is at most " + std::to_string(kMostSetPayload) + " bytes; this one is " +
                          std::to_string(message.size));
        if (value.find('\0') != std::string::npos) return refuse("a set payload holds no NUL byte");
        CommandRequest asked;
        asked.station = units[i].station;
        asked.origin = {CommandOrigin::Door::Mqtt, message.topic};
        for (const auto& pair : kSetPoints)
            if (command == pair[0]) {
                asked.name = pair[1];
                asked.args = {value};
            }
        if (const auto pulse = pulse_ids_.find(command); pulse != pulse_ids_.end()) {
            // Only the button's own press: an empty payload (a retained
            // message cleared) or OFF is no press.
            if (value != kPress) return refuse(command + " takes the payload PRESS, nothing else");
            asked.name = "pulse";
            asked.args = {pulse->second};
        }
        if (command == "mode") {
            // The card's mode, by the pulse the site's wiring makes switch
            // the unit on (auto, fan_only) or off.
            const UnitSettings& site = UnitSettingsFor(options_, units[i].station);
            const std::string wanted = value == "off" ? "off" : value == "auto" || value == "fan_only" ? "on" : "";
            if (wanted.empty()) return refuse("mode takes off, auto or fan_only");
            for (int coil = 0; coil < 2; ++coil)
                if (site.pulse_means[coil] == wanted) {
                    const auto pulse = pulse_ids_.find("pulse_coil_" + std::to_string(coil + 1));
                    if (pulse == pulse_ids_.end()) return refuse("the run mode takes no pulse of command coil " + std::to_string(coil + 1));
                    asked.name = "pulse";
                    asked.args = {pulse->second};
                }
            if (asked.name.empty())
                return refuse("no pulse switches this unit " + wanted + " (pulse-coil-N-means in its [[unit]])");
        }
        if (asked.name.empty()) {
            std::string known = "temperature_set_point, humidity_set_point";
            for (const std::string& p : pulses_) known += ", " + p;
            return refuse("no such command (" + known + ")");
        }
        const CommandResult done = service.Run(asked, units, line);
        if (done.status == CommandResult::Status::NotSent) return refuse("the unit is offline: the command is not sent");
        if (done.status != CommandResult::Status::Ran) return refuse(done.reason);
        Answer(t, command, echo + "\"code\":" + std::to_string(done.code) + ",\"result\":" +
                               std::to_string(done.result) + ",\"outcome\":" + std::to_string(done.outcome));
        return;
    }
}
