/*
 * Writes each unit's outcome to one stdio stream, as bare report text, as JSON lines or as a table
 * for people. Round, Skipped and Cached are the ways in: each returns at once when gone_ is set or
 * the format prints nothing for it, writes through Line, Table or its own fprintf, and ends in
 * Flush. Flush alone looks at whether the writing worked, and nothing resets gone_ once it is set,
 * so one failed write silences every later report.
 */
#include "outputs/report/report_output.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "command_codes.h"

#include "outputs/report/report_table.h"
#include "polling/device_report.h"
#include "polling/health_report.h"
#include "polling/output_failure.h"

void ReportOutput::Flush() {
    // SIGPIPE is ignored (the line may be a socket), so a closed standard
    // output shows as a failed write.
    const bool failed = std::fflush(out_) != 0;
    // The stream's error flag counts too: an fprintf that filled the buffer may have failed
    // earlier, and this fflush can still succeed.
    if (!failed && !std::ferror(out_)) return;
    gone_ = true;
    // errno tells the cause only when the fflush itself failed; otherwise 0 is passed, not a stale
    // value.
    write_error_ = OutputFailure(out_, failed ? errno : 0);
}

// `"name":"AHU 1",` for a named unit, quoted as JSON; nothing otherwise.
static std::string NameMember(const GatewayUnit& unit) {
    return unit.name.empty() ? "" : "\"name\":" + Json::valueToQuotedString(unit.name.c_str()) + ",";
}

// `state` null: a cached record's report, before any round.
void ReportOutput::Line(GatewayUnit& unit, int round, bool ok, const std::string& time, const char* state,
                        std::optional<Storage> stored) {
    if (format_ == Format::Json) {
        if (ok) std::fprintf(out_, "%s\n", ReportText(*unit.device).c_str());
        return;
    }
    // The report goes in as a JSON value, not as a quoted string; a failed round and an empty text
    // both come out as null.
    const std::string report = ok ? ReportText(*unit.device) : "null";
    // The time comes from the history file too (a cached row): quoted as
    // JSON, whatever it holds.
    // "kept": waiting for the next commit, whose outcome is not yet known.
    const char* stored_member = !stored                     ? ""
                                : *stored == Storage::Stored ? "\"stored\":true,"
                                : *stored == Storage::Kept   ? "\"stored\":\"kept\","
                                                             : "\"stored\":false,";
    const std::string state_member = state != nullptr ? std::string("\"state\":\"") + state + "\"," : "\"cached\":true,";
    std::fprintf(out_, "{\"unit\":%d,\"dev_id\":%u,%s\"round\":%d,\"time\":%s,\"ok\":%s,%s%s\"report\":%s}\n",
                 unit.station, unit.dev_id, NameMember(unit).c_str(), round, Json::valueToQuotedString(time.c_str()).c_str(),
                 ok ? "true" : "false", state_member.c_str(), stored_member, report.empty() ? "null" : report.c_str());
}

void ReportOutput::Table(GatewayUnit& unit, const std::string& heading, bool ok) {
    std::fprintf(out_, "== %s (dev id %u) %s\n", UnitLabel(unit).c_str(), unit.dev_id, heading.c_str());
    if (!ok) return;
    int size = 0;
    const Json::Value* report = nullptr;
    // The device hands back a pointer to its report, so the size given is a pointer's. A nonzero
    // return or a null pointer becomes a null Json::Value, which PrintReportTable shows as no
    // report yet.
    const bool found = unit.device->DeviceIoControl(kReportAddressCode, nullptr, 0, &report, sizeof report, size) == 0;
    PrintReportTable(out_, found && report != nullptr ? *report : Json::Value(),
                     unit.sink->last_published(), FreshnessText(*unit.device));
}

void ReportOutput::Round(GatewayUnit& unit, int round, bool ok, std::optional<Storage> stored) {
    if (gone_ || format_ == Format::None) return;
    // The heading tells of storage only for a completed round that is Lost: a Kept one is still
    // waiting, and without a history the empty optional equals no Storage value.
    if (format_ == Format::Table)
        Table(unit,
              "round " + std::to_string(round) + (ok ? ": " : ": failed; ") +
                  HealthText(unit, std::chrono::steady_clock::now()) +
                  (ok && stored == Storage::Lost ? " (not stored in the history)" : ""),
              ok);
    else
        Line(unit, round, ok, IsoTimeWithOffset(EpochNow()), HealthStateName(unit.health.state()), stored);
    Flush();
}

void ReportOutput::Skipped(GatewayUnit& unit, int round) {
    if (gone_ || format_ == Format::Json || format_ == Format::None) return;
    const auto now = std::chrono::steady_clock::now();
    if (format_ == Format::Table) {
        std::fprintf(out_, "== %s (dev id %u) round %d: %s\n", UnitLabel(unit).c_str(), unit.dev_id, round,
                     HealthText(unit, now).c_str());
    } else {
        std::fprintf(out_,
                     "{\"unit\":%d,\"dev_id\":%u,%s\"state\":\"offline\",\"round\":%d,\"time\":\"%s\","
                     "\"since\":\"%s\",\"next_try\":\"%s\"}\n",
                     unit.station, unit.dev_id, NameMember(unit).c_str(), round, IsoTimeWithOffset(EpochNow()).c_str(),
                     IsoTimeWithOffset(unit.offline_since).c_str(), IsoTimeWithOffset(NextTryEpoch(unit, now)).c_str());
    }
    Flush();
}

// Only the time is taken from the cached record: the report is read from the unit's device, which
// must hold that record by now. Round 0, a null state and no storage give a JSON line with
// "cached":true and neither state nor stored.
void ReportOutput::Cached(GatewayUnit& unit, const StoredRecord& cached) {
    if (gone_ || format_ == Format::None) return;
    if (format_ == Format::Table)
        Table(unit, "cached report of " + cached.time + ", from the history", true);
    else
        Line(unit, 0, true, cached.time, nullptr, std::nullopt);
    Flush();
}
