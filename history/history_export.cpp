#include "history_export.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include <json/json.h>

#include "history_chart.h"
#include "record_values.h"
#include "report_members.h"
#include "status_report.h"

namespace {

// A stored record and the report the driver builds from it.
struct Decoded {
    const StoredRecord& stored;
    Json::Value report;
};

bool Decode(const StoredRecord& stored, Json::Value& report) {
    if (stored.bytes.size() != sizeof(OrvoFreshAir_Data_t)) return false;
    OrvoFreshAir_Data_t record;
    std::memcpy(&record, stored.bytes.data(), sizeof record);
    BuildStatusReport(record, report);
    return true;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void CsvHeader(std::FILE* out) {
    std::fputs("\xEF\xBB\xBF" "time,dev_id,station", out);  // UTF-8, for spreadsheets
    for (const ReportMember& member : kReportMembers)
        std::fprintf(out, ",%s raw,%s", member.key, member.key);
    std::fputs("\r\n", out);
}

void CsvRow(std::FILE* out, const StoredRecord& stored, const Json::Value& report) {
    std::fprintf(out, "%s,%u,%d", stored.time.c_str(), stored.dev_id, stored.station);
    for (const ReportMember& member : kReportMembers) {
        const std::string shown =
            member.shown == Shown::Stamp ? IsoStamp(stored.bytes, member) : ShownValue(report, member);
        std::fprintf(out, ",%s,%s", CsvField(RawValue(stored.bytes, member)).c_str(),
                     CsvField(shown).c_str());
    }
    std::fputs("\r\n", out);
}

void JsonlRow(std::FILE* out, const StoredRecord& stored, const Json::Value& report) {
    Json::Value row;
    row["time"] = stored.time;
    row["dev_id"] = stored.dev_id;
    row["station"] = stored.station;
    for (const ReportMember& member : kReportMembers) {
        Json::Value& value = row["values"][member.key];
        value["raw"] = RawValue(stored.bytes, member);
        value["shown"] = member.shown == Shown::Stamp ? IsoStamp(stored.bytes, member)
                                                      : ShownValue(report, member);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    std::fprintf(out, "%s\n", Json::writeString(writer, row).c_str());
}

}  // namespace

bool ExportHistory(HistoryStore& store, const HistoryFilter& filter, HistoryFormat format,
                   std::FILE* out, const volatile std::sig_atomic_t* stop, std::string& error) {
    HistoryChart chart;
    if (format == HistoryFormat::Csv) CsvHeader(out);
    const bool read = store.Records(filter, [&](const StoredRecord& stored) {
        // A closed output or a signal ends the export at once.
        if ((stop != nullptr && *stop) || std::ferror(out)) return false;
        Json::Value report;
        if (!Decode(stored, report)) return true;
        switch (format) {
            case HistoryFormat::Csv: CsvRow(out, stored, report); break;
            case HistoryFormat::Jsonl: JsonlRow(out, stored, report); break;
            case HistoryFormat::Svg:
                chart.Add(stored, report);
                break;
        }
        return true;
    }, error);
    // The chart of what could be read, also when a damaged page ended the
    // reading: an SVG is whole XML whatever stopped it. No records, no
    // chart: an empty one would only mislead.
    if (format == HistoryFormat::Svg && read && chart.empty() && !(stop != nullptr && *stop)) {
        error = "no records in the selection (--dev-id, --since, --until): no chart";
        return false;
    }
    if (format == HistoryFormat::Svg && !chart.empty() && !std::ferror(out)) chart.Write(out);
    if (!read) return false;
    if (stop != nullptr && *stop) return true;
    if (std::fflush(out) != 0 || std::ferror(out)) {
        error = "cannot write the history out";
        return false;
    }
    return true;
}
