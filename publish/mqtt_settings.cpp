#include "mqtt_settings.h"

#include "tcp_address.h"

bool ParseMqttUrl(const std::string& url, MqttSettings& settings) {
    std::string rest;
    bool tls = false;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        tls = true;
    } else {
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    int port = tls ? 8883 : 1883;
    std::string host = rest;
    // With no port the default one; an IPv6 address in brackets either way.
    const bool bare_ipv6 = !rest.empty() && rest.front() == '[' && rest.back() == ']';
    if (bare_ipv6) host = rest.substr(1, rest.size() - 2);
    else if ((rest.find(':') != std::string::npos || rest.rfind('[', 0) == 0) && !ParseHostPort(rest, 1, host, port))
        return false;
    if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) return false;
    // One TLS setting serves the whole list.
    if (!settings.brokers.empty() && settings.tls != tls) return false;
    if (settings.brokers.empty()) {
        settings.url = url;
        settings.host = host;
        settings.port = port;
        settings.tls = tls;
    }
    settings.brokers.push_back({url, host, port});
    return true;
}
