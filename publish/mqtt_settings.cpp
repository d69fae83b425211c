#include "mqtt_settings.h"

#include "number_text.h"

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
    std::string host = rest, port_text;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        if (!after.empty()) port_text = after.substr(1);
        if (!after.empty() && port_text.empty()) return false;
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port_text = rest.substr(colon + 1);
        if (port_text.empty() || host.find(':') != std::string::npos) return false;
    }
    if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) return false;
    int port = tls ? 8883 : 1883;
    if (!port_text.empty() && !ParseNumber(port_text, 1, 65535, port)) return false;
    settings.url = url;
    settings.host = host;
    settings.port = port;
    settings.tls = tls;
    return true;
}
