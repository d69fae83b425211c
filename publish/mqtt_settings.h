#pragma once

#include <string>
#include <vector>

// One broker of the list, as its URL gave it.
struct MqttBroker {
    std::string url;
    std::string host;
    int port = 0;
};

// What orvo-host publishes to an MQTT broker, and how it reaches it.
struct MqttSettings {
    std::string url;          // --mqtt: mqtt://host:port or mqtts://host:port; empty: no publishing
    std::string host;
    int port = 0;
    // Every broker given, the first (url, host, port above) among them: the
    // gateway is on one at a time, and moves to the next when it is lost or
    // refuses. Nodes of one cluster, or brokers that bridge to each other.
    std::vector<MqttBroker> brokers;
    bool tls = false;          // mqtts://, for every broker of the list
    std::string ca_file;       // --mqtt-ca; empty with TLS: the system's certificates
    bool insecure = false;     // --mqtt-insecure: the broker's certificate is not checked
    std::string client_id;     // empty: orvo-host-<hostname>-<line>
    std::string username;
    std::string password;      // from the configuration file or --mqtt-password-file only
    std::string password_file; // --mqtt-password-file
    bool password_given = false;
    std::string prefix = "orvo";
    std::string gateway;       // empty: <hostname>-<line>
    std::string discovery_prefix = "homeassistant";  // "none": no discovery
    bool commands = true;      // --mqtt-commands on|off
    int protocol = 4;          // 4: MQTT 3.1.1, 5: MQTT 5
    // --mqtt-records: every stored record, in each unit's sequence, at
    // least once; from the history's outbox when there is one.
    bool records = false;
    double replay_rate = 500;  // records a second, after a connect
    long long outbox_max = 0;  // unsent records kept; 0: a week of the units at their interval
};

// "mqtt://host:port" or "mqtts://host:port" (an IPv6 host in brackets; the
// port defaults to 1883 and 8883) added to `settings`' brokers; false for
// anything else, or for a scheme other than the first broker's.
bool ParseMqttUrl(const std::string& url, MqttSettings& settings);
