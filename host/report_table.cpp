/*
 * Prints one report as a text table with a label, a value and a raw column, and a closing line on
 * freshness. PrintReportTable walks kReportMembers; each member's key picks the value from the
 * JSON report, while its offset picks the raw bytes from the binary record. The time stamp is the
 * exception: its value is also read from the record when the size fits.
 */
#include "report_table.h"

#include <cstring>

#include "report_members.h"

namespace {

// Columns in terminal cells: CJK characters take two.
int DisplayWidth(const std::string& text) {
    int width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The UTF-8 lead byte gives the length of the sequence: 0xE6 means three bytes, counted as
        // two cells. Only lead bytes are read, so a sequence cut short at the end just ends the
        // loop.
        const int bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        width += bytes >= 3 ? 2 : 1;
        i += bytes;
    }
    return width;
}

// A printf width counts bytes and would misalign Chinese text: "超时" is six bytes but four cells,
// so a width of 14 adds ten spaces. Longer text is returned whole, not cut.
std::string Pad(const std::string& text, int width) {
    const int fill = width - DisplayWidth(text);
    return fill > 0 ? text + std::string(fill, ' ') : text;
}

std::string Value(const Json::Value& value, Shown shown) {
    char text[64];
    switch (shown) {
        case Shown::Tenths:
            std::snprintf(text, sizeof text, "%.1f", value.asDouble());
            return text;
        case Shown::Hundredths:
            std::snprintf(text, sizeof text, "%.2f", value.asDouble());
            return text;
        default:
            return value.isString() ? value.asString() : value.toStyledString();
    }
}

std::string Raw(const std::vector<std::uint8_t>& record, const ReportMember& member) {
    // Offsets are only valid in a record of exactly this size; for any other the raw column stays
    // blank.
    if (record.size() != sizeof(OrvoFreshAir_Data_t)) return "";
    const std::uint8_t* at = record.data() + member.offset;
    char text[64];
    switch (member.shown) {
        case Shown::Tenths:
        case Shown::Hundredths:
        case Shown::UnitState: {
            std::uint16_t word;
            // Copied rather than read through a cast pointer, since the bytes at this offset need
            // not be aligned for a 16-bit word.
            std::memcpy(&word, at, sizeof word);
            std::snprintf(text, sizeof text, "%u", word);
            return text;
        }
        case Shown::Output:
        case Shown::Alarm:
            std::snprintf(text, sizeof text, "%u", *at);
            return text;
        case Shown::Stamp:
            std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X %02X", at[0], at[1],
                          at[2], at[3], at[4], at[5], at[6]);
            return text;
    }
    return "";
}

// The report time as ISO 8601 with every field padded; the report's own
// text is the driver's, unpadded ("2026-12-18 12:42:9").
std::string IsoStamp(const std::vector<std::uint8_t>& record, const ReportMember& member) {
    // Copies without checking the size, so the caller must have done so, as ShownValue does.
    ttime_t stamp;
    std::memcpy(&stamp, record.data() + member.offset, sizeof stamp);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", stamp.year, stamp.month,
                  stamp.day, stamp.hour, stamp.minute, stamp.second);
    return text;
}

std::string ShownValue(const Json::Value& report, const std::vector<std::uint8_t>& record,
                  const ReportMember& member) {
    // With a record of another size, the stamp falls back to the driver's own text from the
    // report.
    if (member.shown == Shown::Stamp && record.size() == sizeof(OrvoFreshAir_Data_t))
        return IsoStamp(record, member);
    return Value(report[member.key], member.shown);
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
    // The match is exact, giving for example "timed out (数据已超时)"; text not in the list is returned
    // unchanged.
    for (const auto& m : kMeanings)
        if (text == m.text) return std::string(m.meaning) + " (" + text + ")";
    return text;
}

}  // namespace

void PrintReportTable(std::FILE* out, const Json::Value& report,
                      const std::vector<std::uint8_t>& record, const std::string& freshness) {
    // Without an object there are no members to look up by key, so neither the header nor the
    // freshness line is printed.
    if (!report.isObject()) {
        std::fprintf(out, "(no report yet)\n");
        return;
    }
    // The widths 14 and 20 must agree with those of the rows below, or the columns no longer line
    // up.
    std::fprintf(out, "%s  %s  %s\n", Pad("label", 14).c_str(), Pad("value", 20).c_str(), "raw");
    for (const ReportMember& member : kReportMembers) {
        const std::string value = ShownValue(report, record, member);
        std::fprintf(out, "%s  %s  %s\n", Pad(member.key, 14).c_str(), Pad(value, 20).c_str(),
                     Raw(record, member).c_str());
    }
    std::fprintf(out, "%s  %s\n", Pad("freshness", 14).c_str(), FreshnessMeaning(freshness).c_str());
    std::fflush(out);
}
