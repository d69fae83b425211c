#pragma once

#include <string>

// What orvo-host publishes to an MQTT broker, and how it reaches it.
struct MqttSettings {
    std::string url;          // --mqtt: mqtt://host:port or mqtts://host:port; empty: no publishing
    std::string host;
    int port = 0;
    bool tls = false;          // mqtts://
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
};

// "mqtt://host:port" or "mqtts://host:port" (an IPv6 host in brackets; the
// port defaults to 1883 and 8883) into `settings`; false for anything else.
bool ParseMqttUrl(const std::string& url, MqttSettings& settings);
