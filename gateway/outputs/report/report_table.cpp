/*
 * Lays a status report out as three columns (label, value, raw) with a closing freshness line.
 * PrintReportTable takes each member's value from the JSON report and its raw form from the record
 * bytes, and pads by terminal cells, not bytes, so that Chinese text keeps the columns straight.
 */
#include "outputs/report/report_table.h"

#include <cstring>

#include "record_values.h"

namespace {

// Columns in terminal cells: CJK characters take two.
int DisplayWidth(const std::string& text) {
    int width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of a UTF-8 character; those of three or four bytes count
        // as two cells. "数据" is 6 bytes but 4 cells, so Pad to 14 adds 10 spaces.
        const int bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        width += bytes >= 3 ? 2 : 1;
        i += bytes;
    }
    return width;
}

// Text wider than the column is kept whole, and pushes what follows to the right.
std::string Pad(const std::string& text, int width) {
    const int fill = width - DisplayWidth(text);
    return fill > 0 ? text + std::string(fill, ' ') : text;
}

std::string TableValue(const Json::Value& report, const std::vector<std::uint8_t>& record,
                       const ReportMember& member) {
    // A stamp is read from the record's own bytes, so only a record of exactly the structure's
    // size will do; otherwise the report's value is shown.
    if (member.shown == Shown::Stamp && record.size() == sizeof(OrvoFreshAir_Data_t))
        return IsoStamp(record, member);
    return ShownValue(report, member);
}

// What a value query's text means, with the text itself beside it.
std::string FreshnessMeaning(const std::string& text) {
    static const struct {
        const char* text;
        const char* meaning;
    } kMeanings[] = {
        {"不支持变量", "current"},  // fresh data; values are not offered through the query
        {"数据已超时", "timed out"},
        {"数据未就绪", "not ready"},
    };
    for (const auto& m : kMeanings)
        if (text == m.text) return std::string(m.meaning) + " (" + text + ")";
    // A text not in the table is shown as it came.
    return text;
}

}  // namespace

void PrintReportTable(std::FILE* out, const Json::Value& report,
                      const std::vector<std::uint8_t>& record, const std::string& freshness) {
    if (!report.isObject()) {
        std::fprintf(out, "(no report yet)\n");
        return;
    }
    std::fprintf(out, "%s  %s  %s\n", Pad("label", 14).c_str(), Pad("value", 20).c_str(), "raw");
    for (const ReportMember& member : kReportMembers) {
        const std::string value = TableValue(report, record, member);
        std::fprintf(out, "%s  %s  %s\n", Pad(member.key, 14).c_str(), Pad(value, 20).c_str(),
                     RawValue(record, member).c_str());
    }
    std::fprintf(out, "%s  %s\n", Pad("freshness", 14).c_str(), FreshnessMeaning(freshness).c_str());
    std::fflush(out);
}
