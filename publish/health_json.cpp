#include "health_json.h"

#include <json/writer.h>

// Written in this order, status first, for a person reading it.
std::string HealthJson(const std::vector<std::string>& reasons, std::size_t units) {
    std::string json = reasons.empty() ? "{\"status\":\"ok\"" : "{\"status\":\"unwell\"";
    json += ",\"units\":" + std::to_string(units);
    if (!reasons.empty()) {
        json += ",\"reasons\":[";
        for (std::size_t i = 0; i < reasons.size(); ++i)
            json += (i > 0 ? "," : "") + Json::valueToQuotedString(reasons[i].c_str());
        json += ']';
    }
    return json + '}';
}
