/*
 * Turns a unit's raw record into its published form, as JSON text or as a Json::Value. Both ways
 * walk kStateFields and read each field at its offset in the record's bytes, so AppendField and
 * FieldValue must treat a kind alike or the two forms drift apart. The record's size is checked
 * before a byte of it is read, and the reads by offset rely on that check.
 */
#include "unit_state.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <json/value.h>
#include <json/writer.h>

#include "decimal_digits.h"
#include "orvo_freshair_data.h"
#include "state_fields.h"

namespace {

// Copied out rather than read through a cast pointer, because an offset into a byte vector
// promises no alignment. The two bytes are taken in the host's own order.
std::uint16_t Word(const std::uint8_t* at) {
    std::uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Tenths and hundredths as the shortest decimal text: 23.5, 43.21, 0.
void AppendScaled(std::string& json, std::uint16_t raw, int divisor) {
    AppendDecimal(json, raw / divisor);
    const int rest = raw % divisor;
    // A whole number ends here without a point: 230 tenths give 23.
    if (rest == 0) return;
    json += '.';
    if (divisor == 10) {
        json += static_cast<char>('0' + rest);
        return;
    }
    // Hundredths keep a leading zero and drop a trailing one: 4305 leaves 5 and gives 43.05, 4350
    // leaves 50 and gives 43.5.
    json += static_cast<char>('0' + rest / 10);
    if (rest % 10 != 0) json += static_cast<char>('0' + rest % 10);
}

// A text as a JSON string: as it stands when it holds nothing to escape
// (the names of the table, and every time the host makes), through jsoncpp
// otherwise.
void AppendQuoted(std::string& json, const char* text, std::size_t size) {
    const bool plain = std::all_of(text, text + size, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (!plain) {
        json += Json::valueToQuotedString(std::string(text, size).c_str());
        return;
    }
    json += '"';
    json.append(text, size);
    json += '"';
}

void AppendField(std::string& json, const StateField& field, const std::uint8_t* record) {
    const std::uint8_t* at = record + field.offset;
    switch (field.kind) {
        case StateField::Tenths: AppendScaled(json, Word(at), 10); return;
        case StateField::Hundredths: AppendScaled(json, Word(at), 100); return;
        case StateField::UnitState: {
            const std::uint16_t state = Word(at);
            const std::size_t known = sizeof kUnitStateNames / sizeof kUnitStateNames[0];
            const char* name = state < known ? kUnitStateNames[state] : "unknown";
            AppendQuoted(json, name, std::strlen(name));
            // This kind yields two members: the caller has written the first key and adds the
            // comma after the second value. A state past the table is named unknown, and its
            // number still shows here.
            json += ",\"unit_state_code\":";
            AppendDecimal(json, state);
            return;
        }
        case StateField::Running:
        case StateField::Alarm: json += *at != 0 ? "true" : "false"; return;
    }
    json += "null";
}

// A field's value as the text gives it: a whole number as an integer.
Json::Value FieldValue(const StateField& field, const std::uint8_t* record) {
    const std::uint8_t* at = record + field.offset;
    const auto scaled = [](std::uint16_t raw, unsigned divisor) {
        return raw % divisor == 0 ? Json::Value(raw / divisor) : Json::Value(static_cast<double>(raw) / divisor);
    };
    switch (field.kind) {
        case StateField::Tenths: return scaled(Word(at), 10);
        case StateField::Hundredths: return scaled(Word(at), 100);
        case StateField::UnitState: {
            const std::uint16_t state = Word(at);
            const std::size_t known = sizeof kUnitStateNames / sizeof kUnitStateNames[0];
            return state < known ? kUnitStateNames[state] : "unknown";
        }
        case StateField::Running:
        case StateField::Alarm: return *at != 0;
    }
    return Json::Value();
}

std::string RecordTime(const OrvoFreshAir_Data_t& data) {
    std::string stamp;
    stamp.reserve(24);
    AppendPadded(stamp, data.stamp.year, 4);
    // The first pair spells out its type because the list's element type is deduced from it; the
    // bare braces after it could not supply one.
    for (const auto& [separator, field] : {std::pair<char, unsigned>{'-', data.stamp.month}, {'-', data.stamp.day},
                                           {'T', data.stamp.hour}, {':', data.stamp.minute}, {':', data.stamp.second}}) {
        stamp += separator;
        AppendPadded(stamp, field, 2);
    }
    return stamp;
}

}  // namespace

void WriteUnitStateJson(const std::vector<std::uint8_t>& record, const std::string& time,
                        const std::string& report_text, std::string& json) {
    // Cleared before the size check, so a wrong record leaves an empty string and not the last
    // round's state. For the same reason json must not be the string passed as time or
    // report_text.
    json.clear();
    if (record.size() != sizeof(OrvoFreshAir_Data_t)) return;
    json += '{';
    for (const StateField& field : kStateFields) {
        json += '"';
        json += field.key;
        json += "\":";
        AppendField(json, field, record.data());
        // A comma can follow every field because the time member always comes after the last one.
        json += ',';
    }
    OrvoFreshAir_Data_t data;
    std::memcpy(&data, record.data(), sizeof data);
    json += "\"time\":";
    AppendQuoted(json, time.data(), time.size());
    json += ",\"record_time\":\"";
    json += RecordTime(data);
    json += "\",\"report\":";
    // Pasted in unquoted, so the report has to be a JSON value already.
    if (report_text.empty()) json += "null";
    else json += report_text;
    json += '}';
}

std::string UnitStateJson(const std::vector<std::uint8_t>& record, const std::string& time,
                          const std::string& report_text) {
    std::string json;
    WriteUnitStateJson(record, time, report_text, json);
    return json;
}

Json::Value UnitStateValues(const std::vector<std::uint8_t>& record) {
    Json::Value values;
    if (record.size() != sizeof(OrvoFreshAir_Data_t)) return values;
    for (const StateField& field : kStateFields) {
        // The first assignment by key turns the null value into an object.
        values[field.key] = FieldValue(field, record.data());
        if (field.kind == StateField::UnitState) values["unit_state_code"] = Word(record.data() + field.offset);
    }
    OrvoFreshAir_Data_t data;
    std::memcpy(&data, record.data(), sizeof data);
    values["record_time"] = RecordTime(data);
    return values;
}
