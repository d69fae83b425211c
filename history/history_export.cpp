#include "history_export.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <json/json.h>

#include "history_chart.h"
#include "record_values.h"
#include "report_members.h"

namespace {

// The field that begins at `start` of the row, quoted when it holds a
// comma, a quote or a line break.
void QuoteCsvField(std::string& row, std::size_t start) {
    if (row.find_first_of(",\"\n\r", start) == std::string::npos) return;
    std::string quoted = "\"";
    for (std::size_t i = start; i < row.size(); ++i) quoted += row[i] == '"' ? std::string("\"\"") : std::string(1, row[i]);
    row.resize(start);
    row += quoted;
    row += '"';
}

void CsvHeader(std::FILE* out) {
    std::fputs("\xEF\xBB\xBF" "time,dev_id,station", out);  // UTF-8, for spreadsheets
    for (const ReportMember& member : kReportMembers)
        std::fprintf(out, ",%s raw,%s", member.key, member.key);
    std::fputs("\r\n", out);
}

// A row of CSV straight from the record's bytes, written at once.
void CsvRow(std::FILE* out, const StoredRecord& stored, std::string& row) {
    row.clear();
    row += stored.time;
    QuoteCsvField(row, 0);
    row += ',';
    AppendDecimal(row, stored.dev_id);
    row += ',';
    AppendDecimal(row, stored.station);
    // The values are digits, hex, a stamp or the members' own texts: none
    // holds what CSV quotes.
    for (const ReportMember& member : kReportMembers) {
        row += ',';
        AppendRaw(row, stored.bytes.data(), member);
        row += ',';
        AppendShown(row, stored.bytes.data(), member);
    }
    row += "\r\n";
    std::fwrite(row.data(), 1, row.size(), out);
}

// The members in the order a JSON object keeps its keys: by their bytes.
std::vector<const ReportMember*> MembersByKey() {
    std::vector<const ReportMember*> members;
    for (const ReportMember& member : kReportMembers) members.push_back(&member);
    std::sort(members.begin(), members.end(),
              [](const ReportMember* a, const ReportMember* b) { return std::strcmp(a->key, b->key) < 0; });
    return members;
}

// A JSON line straight from the record's bytes, the same bytes jsoncpp
// would write for the object (keys in order, no spaces), written at once.
void JsonlRow(std::FILE* out, const StoredRecord& stored, std::string& row) {
    static const std::vector<const ReportMember*> members = MembersByKey();
    row.clear();
    row += "{\"dev_id\":";
    AppendDecimal(row, stored.dev_id);
    row += ",\"station\":";
    AppendDecimal(row, stored.station);
    row += ",\"time\":";
    AppendJsonString(row, stored.time);
    row += ",\"values\":{";
    for (const ReportMember* member : members) {
        if (member != members.front()) row += ',';
        row += '"';
        row += member->key;
        row += "\":{\"raw\":\"";
        AppendRaw(row, stored.bytes.data(), *member);
        row += "\",\"shown\":\"";
        AppendShown(row, stored.bytes.data(), *member);
        row += "\"}";
    }
    row += "}}\n";
    std::fwrite(row.data(), 1, row.size(), out);
}

}  // namespace

bool ExportHistory(HistoryStore& store, const HistoryFilter& filter, HistoryFormat format,
                   std::FILE* out, const volatile std::sig_atomic_t* stop, std::string& error) {
    std::optional<std::pair<long long, long long>> span;
    if (format == HistoryFormat::Svg) {
        span = store.Span(filter, error);
        if (!span && !error.empty()) return false;
    }
    HistoryChart chart(span ? span->first : 0, span ? span->second : 0);
    std::string row;  // one row's text, its buffer kept from row to row
    if (format == HistoryFormat::Csv) CsvHeader(out);
    const bool read = store.Records(filter, [&](const StoredRecord& stored) {
        // A closed output or a signal ends the export at once.
        if ((stop != nullptr && *stop) || std::ferror(out)) return false;
        if (stored.bytes.size() != sizeof(OrvoFreshAir_Data_t)) return true;
        switch (format) {
            case HistoryFormat::Csv: CsvRow(out, stored, row); break;
            case HistoryFormat::Jsonl: JsonlRow(out, stored, row); break;
            case HistoryFormat::Svg: chart.Add(stored); break;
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
