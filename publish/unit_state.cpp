#include "unit_state.h"

#include <cstdio>
#include <cstring>

#include <json/value.h>
#include <json/writer.h>

#include "orvo_freshair_data.h"
#include "state_fields.h"

namespace {

std::uint16_t Word(const std::uint8_t* at) {
    std::uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Tenths and hundredths as the shortest decimal text: 23.5, 43.21, 0.
std::string Scaled(std::uint16_t raw, int divisor) {
    char text[32];
    const int decimals = divisor == 10 ? 1 : 2;
    std::snprintf(text, sizeof text, "%u.%0*u", raw / divisor, decimals, raw % divisor);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

std::string Quoted(const std::string& text) { return Json::valueToQuotedString(text.c_str()); }

std::string Field(const StateField& field, const std::uint8_t* record) {
    const std::uint8_t* at = record + field.offset;
    switch (field.kind) {
        case StateField::Tenths: return Scaled(Word(at), 10);
        case StateField::Hundredths: return Scaled(Word(at), 100);
        case StateField::UnitState: {
            const std::uint16_t state = Word(at);
            const std::size_t known = sizeof kUnitStateNames / sizeof kUnitStateNames[0];
            const std::string name = state < known ? kUnitStateNames[state] : "unknown";
            return Quoted(name) + ",\"unit_state_code\":" + std::to_string(state);
        }
        case StateField::Running:
        case StateField::Alarm: return *at != 0 ? "true" : "false";
    }
    return "null";
}

}  // namespace

std::string UnitStateJson(const std::vector<std::uint8_t>& record, const std::string& time,
                          const std::string& report_text) {
    if (record.size() != sizeof(OrvoFreshAir_Data_t)) return "";
    std::string json = "{";
    for (const StateField& field : kStateFields) {
        json += "\"";
        json += field.key;
        json += "\":";
        json += Field(field, record.data());
        json += ",";
    }
    OrvoFreshAir_Data_t data;
    std::memcpy(&data, record.data(), sizeof data);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u", data.stamp.year, data.stamp.month,
                  data.stamp.day, data.stamp.hour, data.stamp.minute, data.stamp.second);
    json += "\"time\":" + Quoted(time) + ",\"record_time\":\"" + stamp + "\",\"report\":";
    json += report_text.empty() ? "null" : report_text;
    return json + "}";
}
