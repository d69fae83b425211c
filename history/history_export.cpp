#include "history_export.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include <json/json.h>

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

// The chart's series: the temperatures and the temperature set point.
struct Series {
    const char* key;
    const char* colour;
    std::vector<std::pair<long long, double>> points;
};

void Chart(std::FILE* out, std::vector<Series>& series) {
    long long first = 0, last = 0;
    double low = 0, high = 0;
    bool any = false;
    for (const Series& s : series) {
        for (const auto& [t, v] : s.points) {
            if (!any) { first = last = t; low = high = v; any = true; }
            first = std::min(first, t), last = std::max(last, t);
            low = std::min(low, v), high = std::max(high, v);
        }
    }
    if (high - low < 1) high = low + 1;
    if (last == first) last = first + 1;
    const double width = 800, height = 400, left = 60, right = 160, top = 20, bottom = 40;
    auto x = [&](long long t) { return left + (width - left - right) * double(t - first) / double(last - first); };
    auto y = [&](double v) { return top + (height - top - bottom) * (high - v) / (high - low); };
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                 "font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
                 "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"black\"/>\n"
                 "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"black\"/>\n",
                 width, height, left, top, left, height - bottom, left, height - bottom,
                 width - right, height - bottom);
    std::fprintf(out, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%.1f °C</text>\n", left - 4, y(high) + 4, high);
    std::fprintf(out, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%.1f °C</text>\n", left - 4, y(low) + 4, low);
    std::fprintf(out, "<text x=\"%.0f\" y=\"%.0f\">%s</text>\n", left, height - 10,
                 IsoTimeWithOffset(first).c_str());
    std::fprintf(out, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%s</text>\n", width - right,
                 height - 10, IsoTimeWithOffset(last).c_str());
    int row = 0;
    for (const Series& s : series) {
        std::fprintf(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"", s.colour);
        for (const auto& [t, v] : s.points) std::fprintf(out, "%.1f,%.1f ", x(t), y(v));
        std::fprintf(out, "\"/>\n");
        const double ly = top + 20.0 * row++;
        std::fprintf(out,
                     "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"%s\" stroke-width=\"3\"/>"
                     "<text x=\"%.0f\" y=\"%.0f\">%s</text>\n",
                     width - right + 10, ly, width - right + 30, ly, s.colour, width - right + 36, ly + 4, s.key);
    }
    std::fputs("</svg>\n", out);
}

}  // namespace

bool ExportHistory(HistoryStore& store, const HistoryFilter& filter, HistoryFormat format,
                   std::FILE* out, const volatile std::sig_atomic_t* stop, std::string& error) {
    std::vector<Series> series = {{"室内温度", "#d62728", {}},
                                  {"新风温度", "#1f77b4", {}},
                                  {"混风温度", "#2ca02c", {}},
                                  {"温度设定", "#7f7f7f", {}}};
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
                for (Series& s : series) s.points.emplace_back(stored.epoch, report[s.key].asDouble());
                break;
        }
        return true;
    }, error);
    // The chart of what could be read, also when a damaged page ended the
    // reading: an SVG is whole XML whatever stopped it.
    if (format == HistoryFormat::Svg && !std::ferror(out)) Chart(out, series);
    if (!read) return false;
    if (stop != nullptr && *stop) return true;
    if (std::fflush(out) != 0 || std::ferror(out)) {
        error = "cannot write the history out";
        return false;
    }
    return true;
}
