/*
 * Builds one JSON document from a snapshot: the line's counters, the records topic when it is on,
 * a table describing the state's fields, and the units. The table is sent once beside the units,
 * so a page can label every unit's values by key without the labels being repeated. It is joined
 * from two tables by index, which the static_assert makes sound.
 */
#include "status_json.h"

#include <json/value.h>
#include <json/writer.h>

#include "report_members.h"
#include "state_fields.h"
#include "unit_state.h"

namespace {

// The state's fields are the report's members, in the same order: the
// Chinese label of each comes from the report.
constexpr bool FieldsFollowTheReport() {
    // Fields pairs the two tables by index alone, so a field moved in just one of them stops the
    // build instead of giving a value another's label. A report table shorter than the fields
    // stops it too, since reading past its end is no constant expression.
    for (std::size_t i = 0; i < sizeof kStateFields / sizeof kStateFields[0]; ++i)
        if (kStateFields[i].offset != kReportMembers[i].offset) return false;
    return true;
}
static_assert(FieldsFollowTheReport(), "each state field has the report member of its index");

const char* KindName(StateField::Kind kind) {
    switch (kind) {
        case StateField::Tenths:
        case StateField::Hundredths: return "value";
        case StateField::UnitState: return "state";
        case StateField::Running: return "output";
        case StateField::Alarm: return "alarm";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so the compiler
    // can warn of a kind left out.
    return "value";
}

std::string Text(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    // The Chinese labels go out as plain UTF-8, not as escapes.
    writer["emitUTF8"] = true;
    writer["precision"] = 6;  // a tenth of a degree, a mean: no float noise
    return Json::writeString(writer, value);
}

Json::Value Fields() {
    Json::Value fields(Json::arrayValue);
    for (std::size_t i = 0; i < sizeof kStateFields / sizeof kStateFields[0]; ++i) {
        const StateField& f = kStateFields[i];
        Json::Value field;
        field["key"] = f.key;
        field["label"] = kReportMembers[i].key;
        field["label_en"] = f.name;
        field["unit"] = f.unit != nullptr ? f.unit : "";
        field["kind"] = KindName(f.kind);
        fields.append(field);
    }
    return fields;
}

}  // namespace

std::string UnitsJson(const Snapshot& snapshot) {
    Json::Value root;
    const LineSnapshot& l = snapshot.line;
    root["line"]["device"] = l.device;
    // Where Json::Int64 is a long, a long long matches no constructor of Json::Value exactly and
    // the call would be ambiguous without the cast.
    root["line"]["rounds"] = static_cast<Json::Int64>(l.rounds);
    root["line"]["round_ms_median"] = l.round_ms_median;
    root["line"]["round_ms_worst"] = l.round_ms_worst;
    root["line"]["timeouts"] = static_cast<Json::Int64>(l.timeouts);
    root["line"]["exceptions"] = static_cast<Json::Int64>(l.exceptions);
    root["line"]["losses"] = static_cast<Json::Int64>(l.losses);
    if (snapshot.records.on) {
        const RecordsSnapshot& r = snapshot.records;
        Json::Value& records = root["records"];
        records["outbox"] = r.outbox;
        records["published"] = static_cast<Json::Int64>(r.published);
        records["acknowledged"] = static_cast<Json::Int64>(r.acknowledged);
        if (r.outbox) {
            records["unsent"] = static_cast<Json::Int64>(r.unsent);
            records["dropped"] = static_cast<Json::Int64>(r.dropped);
        } else {
            records["lost"] = static_cast<Json::Int64>(r.lost);
        }
    }
    root["fields"] = Fields();
    // Made an array before the loop, so that no units gives an empty array and not null; the
    // pulses below likewise.
    root["units"] = Json::Value(Json::arrayValue);
    for (const UnitSnapshot& u : snapshot.units) {
        Json::Value unit;
        unit["station"] = u.station;
        unit["dev_id"] = u.dev_id;
        unit["name"] = u.name.empty() ? u.topic_name : u.name;
        unit["id"] = u.topic_name;
        unit["state"] = u.state;
        unit["freshness"] = u.freshness;
        unit["last_round"] = u.last_round;
        if (u.state == "offline") {
            unit["offline_since"] = u.offline_since;
            unit["next_try"] = u.next_try;
        }
        unit["values"] = UnitStateValues(u.record);
        // A reference into unit, so it has to be filled before unit is appended to the root.
        Json::Value& controls = unit["controls"];
        controls["temperature"]["min"] = u.temperature_min;
        controls["temperature"]["max"] = u.temperature_max;
        controls["humidity"]["min"] = u.humidity_min;
        controls["humidity"]["max"] = u.humidity_max;
        controls["pulses"] = Json::Value(Json::arrayValue);
        for (const UnitSnapshot::Pulse& p : u.pulses) {
            Json::Value pulse;
            pulse["name"] = p.name;
            pulse["signal"] = p.signal;
            controls["pulses"].append(pulse);
        }
        root["units"].append(unit);
    }
    return Text(root);
}
