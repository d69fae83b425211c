/*
 * Turns one member of a device record into text, either from a built JSON report or straight from
 * the record's bytes. ShownValue takes the report path; AppendRaw and AppendShown take the record
 * path, finding the field at the member's offset and picking its form by the member's kind. They
 * append to the caller's string through the small digit helpers, so one buffer can serve many
 * fields. These two get a bare pointer and check no length, so their caller must hold a full
 * record; RawValue and IsoStamp make that size check first.
 */
#include "record_values.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <json/writer.h>

#include "compact_json.h"
#include "status_report.h"

namespace {

// Copied bytewise because a field's offset in the record need not be aligned for a 16-bit read;
// the bytes are taken in the host's own order.
std::uint16_t Word(const std::uint8_t* at) {
    std::uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// A register in tenths or hundredths as the report prints it (%.1f, %.2f of
// the value in single precision): the digits of the register itself, since
// the single-precision quotient lies far nearer than half a printed digit.
void AppendFixed(std::string& out, unsigned raw, unsigned scale, int decimals) {
    AppendDecimal(out, raw / scale);
    out += '.';
    const unsigned fraction = raw % scale;
    // 4305 at scale 100 leaves 5 and must read 43.05, not 43.5. In tenths the remainder is always
    // a single digit.
    if (decimals == 2 && fraction < 10) out += '0';
    AppendDecimal(out, fraction);
}

// `value` in at least `width` digits, zeros before it.
void AppendPadded(std::string& out, unsigned long long value, int width) {
    // The largest 64-bit value has 20 digits; `width` must not exceed the 24 bytes here, since the
    // padding loop does not check.
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    // Fills from the end backwards, lowest digit first. The body runs before the test so that 0
    // still gives one digit.
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (end - at < width) *--at = '0';
    out.append(at, static_cast<std::size_t>(end - at));  // a count: the iterator form goes through replace()
}

}  // namespace

void AppendDecimal(std::string& out, long long value) {
    if (value < 0) out += '-';
    // Negated as unsigned, because the lowest long long has no positive counterpart and negating
    // it signed would overflow.
    AppendPadded(out, value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value), 1);
}

void AppendJsonString(std::string& out, const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // Through unsigned char, so that UTF-8 bytes count as 0x80 and above whether or not char
        // is signed.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += CompactJson(Json::Value(text));
}

std::string ShownValue(const Json::Value& report, const ReportMember& member) {
    const Json::Value& value = report[member.key];
    char text[64];
    switch (member.shown) {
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

void AppendRaw(std::string& out, const std::uint8_t* record, const ReportMember& member) {
    const std::uint8_t* at = record + member.offset;
    switch (member.shown) {
        case Shown::Tenths:
        case Shown::Hundredths:
        case Shown::UnitState: AppendDecimal(out, Word(at)); return;
        case Shown::Output:
        case Shown::Alarm: AppendDecimal(out, *at); return;
        case Shown::Stamp: {
            static const char kHex[] = "0123456789ABCDEF";
            char text[7 * 3];
            for (int i = 0; i < 7; ++i) {
                // High half first: 0x1A becomes "1A".
                text[i * 3] = kHex[at[i] >> 4];
                text[i * 3 + 1] = kHex[at[i] & 15];
                text[i * 3 + 2] = ' ';
            }
            // Seven groups of three make 21 characters; the last space is left off.
            out.append(text, sizeof text - 1);
            return;
        }
    }
}

void AppendShown(std::string& out, const std::uint8_t* record, const ReportMember& member) {
    switch (member.shown) {
        case Shown::Tenths: AppendFixed(out, Word(record + member.offset), 10, 1); return;
        case Shown::Hundredths: AppendFixed(out, Word(record + member.offset), 100, 2); return;
        case Shown::Stamp: {
            ttime_t stamp;
            std::memcpy(&stamp, record + member.offset, sizeof stamp);
            // As "%04u-%02u-%02uT%02u:%02u:%02u" prints it, a few times faster.
            AppendPadded(out, stamp.year, 4);
            out += '-';
            AppendPadded(out, stamp.month, 2);
            out += '-';
            AppendPadded(out, stamp.day, 2);
            out += 'T';
            AppendPadded(out, stamp.hour, 2);
            out += ':';
            AppendPadded(out, stamp.minute, 2);
            out += ':';
            AppendPadded(out, stamp.second, 2);
            return;
        }
        default: out += MemberText(member, record); return;
    }
}

std::string RawValue(const std::vector<std::uint8_t>& record, const ReportMember& member) {
    std::string text;
    if (record.size() == sizeof(OrvoFreshAir_Data_t)) AppendRaw(text, record.data(), member);
    return text;
}

std::string IsoStamp(const std::vector<std::uint8_t>& record, const ReportMember& member) {
    std::string text;
    if (record.size() == sizeof(OrvoFreshAir_Data_t)) AppendShown(text, record.data(), member);
    return text;
}
