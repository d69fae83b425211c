/*
 * Turns one snapshot into the text that a Prometheus scrape reads. Each section appends to the
 * same string and loops over the units anew for every family, since the format wants a family's
 * lines together under its header. The line and the units are always reported; the history, the
 * Modbus server and the records topic write nothing while they are off. Measured values come out
 * of the raw record by the offsets in the state fields table.
 */
#include "metrics_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "number_text.h"
#include "orvo_freshair_data.h"
#include "state_fields.h"

namespace {

// A label value as the text format quotes it.
std::string Quoted(const std::string& text) {
    // Backslash and quote get a backslash before them, and a line feed becomes a backslash and an
    // n, so that a name holding one of them neither ends the label early nor breaks the sample's
    // line in two.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string Number(double value) { return ShortestText(value); }

void Family(std::string& out, const char* name, const char* type, const char* help) {
    // The help goes in unescaped, so it must hold no line feed or backslash; the name must be that
    // of the samples that follow.
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

std::string UnitLabels(const UnitSnapshot& u) {
    // No braces here: Sample adds them, after callers have appended labels of their own such as
    // result or name.
    return "unit=" + Quoted(u.topic_name) + ",dev_id=" + Quoted(std::to_string(u.dev_id));
}

void Sample(std::string& out, const std::string& name, const std::string& labels, double value) {
    out += name + "{" + labels + "} " + Number(value) + "\n";
}

std::uint16_t Word(const std::vector<std::uint8_t>& record, std::size_t offset) {
    std::uint16_t word;
    // Copied with memcpy because the offset need not be aligned for a 16-bit read; the bytes are
    // taken in the host's order. Callers check HasRecord first, as nothing here tests the length.
    std::memcpy(&word, record.data() + offset, sizeof word);
    return word;
}

// The measured values as gauges, in base units.
struct Gauge {
    const char* field;  // a state field's key
    const char* name;
    const char* help;
    // A humidity register of 455, in tenths of a percent, divided by 1000 is the ratio 0.455; a
    // temperature of 215 divided by 10 is 21.5.
    double divisor;     // from the register's tenths (or tenths of a percent)
};
const Gauge kGauges[] = {
    {"indoor_temperature", "orvo_indoor_temperature_celsius", "Indoor temperature.", 10},
    {"indoor_humidity", "orvo_indoor_humidity_ratio", "Indoor relative humidity, 0 to 1.", 1000},
    {"fresh_air_temperature", "orvo_fresh_air_temperature_celsius", "Fresh-air temperature.", 10},
    {"mixed_air_temperature", "orvo_mixed_air_temperature_celsius", "Mixed-air temperature.", 10},
    {"temperature_set_point", "orvo_temperature_set_point_celsius", "Temperature set point.", 10},
    {"humidity_set_point", "orvo_humidity_set_point_ratio", "Humidity set point, 0 to 1.", 1000},
    {"unit_state", "orvo_unit_state", "Unit state register: 0 off, 1 on, 2 ventilation, 3 fault.", 1},
};

// A linear search by key, giving nullptr for a key the table lacks; the callers then write the
// family's header without samples.
const StateField* FindField(const char* key) {
    for (const StateField& f : kStateFields)
        if (std::strcmp(f.key, key) == 0) return &f;
    return nullptr;
}

// The guard before any read by offset. An empty record, as before the first one is published,
// fails it, so the unit has no sample at all instead of a false zero.
bool HasRecord(const UnitSnapshot& u) { return u.record.size() == sizeof(OrvoFreshAir_Data_t); }

void Health(std::string& out, const Snapshot& s) {
    Family(out, "orvo_up", "gauge", "1 while the unit is online (its last round completed), 0 failing or offline.");
    for (const UnitSnapshot& u : s.units) Sample(out, "orvo_up", UnitLabels(u), u.state == "online" ? 1 : 0);
    // A round is the unit's chain of requests; the results add up to the
    // rounds it was asked.
    Family(out, "orvo_unit_rounds_total", "counter",
           "The unit's rounds on the line (each its whole chain of requests), by how they ended.");
    for (const UnitSnapshot& u : s.units) {
        // What the four named results leave of the exchanges: 100 with 90 ok, 5 timeouts, 2
        // exceptions and 1 mismatch leave 2. A negative rest is written as 0.
        const long long other = u.exchanges - u.ok - u.timeouts - u.exceptions - u.mismatches;
        const std::pair<const char*, long long> kResults[] = {{"ok", u.ok},
                                                              {"timeout", u.timeouts},
                                                              {"exception", u.exceptions},
                                                              {"mismatch", u.mismatches},
                                                              {"other", other > 0 ? other : 0}};
        for (const auto& [result, count] : kResults)
            Sample(out, "orvo_unit_rounds_total", UnitLabels(u) + ",result=" + Quoted(result), static_cast<double>(count));
    }
    Family(out, "orvo_round_duration_seconds", "summary", "The time of the unit's part of a round on the line.");
    for (const UnitSnapshot& u : s.units) {
        // A summary without quantiles: the sum over the count is the mean, and the increase of
        // both between two scrapes gives the mean of that interval.
        Sample(out, "orvo_round_duration_seconds_sum", UnitLabels(u), u.exchange_seconds);
        Sample(out, "orvo_round_duration_seconds_count", UnitLabels(u), static_cast<double>(u.exchanges));
    }
    Family(out, "orvo_line_losses_total", "counter", "Times the line was lost (and opened again).");
    out += "orvo_line_losses_total " + Number(static_cast<double>(s.line.losses)) + "\n";
}

void Values(std::string& out, const Snapshot& s) {
    for (const Gauge& g : kGauges) {
        const StateField* field = FindField(g.field);
        Family(out, g.name, "gauge", g.help);
        for (const UnitSnapshot& u : s.units)
            if (field != nullptr && HasRecord(u)) Sample(out, g.name, UnitLabels(u), Word(u.record, field->offset) / g.divisor);
    }
    const StateField* energy = FindField("energy_total");
    Family(out, "orvo_energy_joules_total", "counter", "Energy used, as the unit counts it (hundredths of kWh).");
    // A hundredth of a kWh is 0.01 x 3,600,000 = 36,000 J, so a register of 1234, or 12.34 kWh,
    // gives 44,424,000 J.
    for (const UnitSnapshot& u : s.units)
        if (energy != nullptr && HasRecord(u))
            Sample(out, "orvo_energy_joules_total", UnitLabels(u), Word(u.record, energy->offset) * 36000.0);  // hundredths of a kWh
    Family(out, "orvo_output_running", "gauge", "1 while the fan, valve or damper runs or is open.");
    // Output flags and alarms are single bytes, read without Word, and any nonzero byte counts as
    // 1. The field's key becomes the name label, which keeps one unit's samples apart.
    for (const UnitSnapshot& u : s.units)
        for (const StateField& f : kStateFields)
            if (f.kind == StateField::Running && HasRecord(u))
                Sample(out, "orvo_output_running", UnitLabels(u) + ",name=" + Quoted(f.key), u.record[f.offset] != 0);
    Family(out, "orvo_alarm", "gauge", "1 while the alarm is raised.");
    for (const UnitSnapshot& u : s.units)
        for (const StateField& f : kStateFields)
            if (f.kind == StateField::Alarm && HasRecord(u))
                Sample(out, "orvo_alarm", UnitLabels(u) + ",name=" + Quoted(f.key), u.record[f.offset] != 0);
}

// The history's write-ahead log, for an operator to see it stay bounded.
void History(std::string& out, const HistorySnapshot& h) {
    // Without a history the families are absent, not zero, so a query can tell no history from an
    // idle one.
    if (!h.open) return;
    Family(out, "orvo_history_wal_bytes", "gauge", "The size of the history's write-ahead log on disk.");
    out += "orvo_history_wal_bytes " + Number(static_cast<double>(h.wal_bytes)) + "\n";
    const CheckpointStatus& c = h.checkpoints;
    Family(out, "orvo_history_checkpoints_total", "counter",
           "Checkpoints of the history's log, by result: full (copied to its end), partial (a reader's "
           "snapshot held the rest), busy, failed.");
    using R = CheckpointStatus::Result;
    // All four results are written even at zero, so each series is there from the first scrape and
    // a later rise shows as an increase.
    for (const auto& [result, count] : {std::pair{R::Full, c.full}, std::pair{R::Partial, c.partial},
                                        std::pair{R::Busy, c.busy}, std::pair{R::Failed, c.failed}})
        Sample(out, "orvo_history_checkpoints_total", "result=" + Quoted(CheckpointResultName(result)),
               static_cast<double>(count));
    Family(out, "orvo_history_last_checkpoint_timestamp_seconds", "gauge",
           "When the history's log was last checkpointed, seconds since 1970 (0 before the first).");
    out += "orvo_history_last_checkpoint_timestamp_seconds " + Number(static_cast<double>(c.epoch)) + "\n";
    Family(out, "orvo_history_last_checkpoint_frames_left", "gauge",
           "Frames of the log that its last checkpoint could not copy into the file.");
    // 120 frames in the log with 100 copied leave 20. If either count is negative there is no
    // difference to take, and 0 is reported.
    const int left = c.log_frames >= 0 && c.copied_frames >= 0 ? c.log_frames - c.copied_frames : 0;
    out += "orvo_history_last_checkpoint_frames_left " + Number(left) + "\n";
    Family(out, "orvo_history_checkpoint_stuck", "gauge",
           "1 while the log grows and no checkpoint gets past a reader's snapshot.");
    out += std::string("orvo_history_checkpoint_stuck ") + (c.stuck ? "1" : "0") + "\n";
    Family(out, "orvo_history_writing", "gauge",
           "1 while the history is written; 0 once its path holds a file that is not a history, which is left "
           "alone.");
    out += std::string("orvo_history_writing ") + (h.writing ? "1" : "0") + "\n";
}

// The Modbus TCP server's clients and what became of their requests.
void ModbusServer(std::string& out, const ModbusServerSnapshot& m) {
    if (!m.on) return;
    Family(out, "orvo_modbus_server_clients", "gauge", "Masters connected to the Modbus TCP server now.");
    out += "orvo_modbus_server_clients " + Number(m.clients) + "\n";
    Family(out, "orvo_modbus_server_requests_total", "counter",
           "Requests of the Modbus TCP server's clients, by function code and how each ended.");
    for (const ModbusServerSnapshot::Requests& r : m.requests) {
        char function[8];
        // Two upper-case hex digits: 3 gives 03 and 16 gives 10. The mask holds the value to one
        // byte, so the text always fits the buffer.
        std::snprintf(function, sizeof function, "%02X", static_cast<unsigned>(r.function & 0xFF));
        Sample(out, "orvo_modbus_server_requests_total",
               "function=" + Quoted(function) + ",result=" + Quoted(r.result), static_cast<double>(r.count));
    }
}

// The records topic: what went to the broker, and what its outbox holds.
void Records(std::string& out, const RecordsSnapshot& r) {
    if (!r.on) return;
    Family(out, "orvo_mqtt_records_published_total", "counter", "Records handed to the broker on the records topics.");
    out += "orvo_mqtt_records_published_total " + Number(static_cast<double>(r.published)) + "\n";
    Family(out, "orvo_mqtt_records_acknowledged_total", "counter", "Records the broker acknowledged.");
    out += "orvo_mqtt_records_acknowledged_total " + Number(static_cast<double>(r.acknowledged)) + "\n";
    // The flag picks which families exist: unsent and dropped with an outbox, lost without one.
    // One scrape never shows both kinds.
    if (r.outbox) {
        Family(out, "orvo_mqtt_outbox_unsent", "gauge", "Stored records the broker has not yet acknowledged.");
        out += "orvo_mqtt_outbox_unsent " + Number(static_cast<double>(r.unsent)) + "\n";
        Family(out, "orvo_mqtt_outbox_dropped_total", "counter",
               "Records dropped from the outbox unsent: past its bound, or pruned by the retention.");
        out += "orvo_mqtt_outbox_dropped_total " + Number(static_cast<double>(r.dropped)) + "\n";
    } else {
        Family(out, "orvo_mqtt_records_lost_total", "counter",
               "Records the broker could not take, with no history to keep them.");
        out += "orvo_mqtt_records_lost_total " + Number(static_cast<double>(r.lost)) + "\n";
    }
}

}  // namespace

std::string MetricsText(const Snapshot& snapshot, const std::string& version) {
    std::string out;
    Family(out, "orvo_build_info", "gauge", "The version of orvo-host.");
    // The version is text, which a sample's value cannot be, so it goes in a label and the value
    // stays 1.
    out += "orvo_build_info{version=" + Quoted(version) + "} 1\n";
    Health(out, snapshot);
    Values(out, snapshot);
    History(out, snapshot.history);
    ModbusServer(out, snapshot.modbus_server);
    Records(out, snapshot.records);
    return out;
}
