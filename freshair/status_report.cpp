/*
 * Turns one raw record into the status report in two forms: a Json::Value object, or the text that
 * Json::FastWriter would give for that object. Both forms walk kReportMembers and take their
 * values from MemberNumber, MemberText and the stamp formatter, so a change to a value reaches
 * both. The text form also relies on a layout, made once and then read only, that holds the sorted
 * keys and the quoted strings. A change to the set of members or to their texts must keep the two
 * forms equal, because callers switch from one to the other.
 */
#include "status_report.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include <json/writer.h>

#include "report_members.h"

namespace {

const char* const kInvalid = "无效值";
const char* const kUnitStates[] = {"关机", "开机", "通风", "故障"};
const char* const kOutputStates[] = {"停止", "启动"};
const char* const kAlarmStates[] = {"正常", "告警"};

// The record is packed and has alignment 1, so the word is copied out rather than read through a
// cast pointer.
std::uint16_t Word(const unsigned char* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Maps a raw value to its text. With the four unit states, 3 gives 故障 and 4 gives 无效值; the
// unsigned compare leaves no negative index to check.
const char* Enumerated(unsigned value, const char* const* texts, unsigned count) {
    return value < count ? texts[value] : kInvalid;
}

// "2026-12-19 3:20:5": the stamp's fields as plain decimals.
struct Stamp {
    char text[40];
};
Stamp StampText(const unsigned char* at) {
    ttime_t stamp;
    std::memcpy(&stamp, at, sizeof stamp);
    Stamp text;
    char* write = text.text;
    // One byte is held back for the terminator, since to_chars writes none.
    char* const end = text.text + sizeof text.text - 1;
    const int fields[] = {stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second};
    const char separators[] = {'-', '-', ' ', ':', ':'};
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0) *write++ = separators[i - 1];
        write = std::to_chars(write, end, fields[i]).ptr;
    }
    *write = '\0';
    return text;
}

}  // namespace

// Register 231 in tenths becomes the float nearest 23.1, and widening keeps that float's error:
// the text shows 23.100000381469727. Dividing in double would change the reported digits.
double MemberNumber(const ReportMember& member, const unsigned char* record) {
    const float divisor = member.shown == Shown::Hundredths ? 100.0f : 10.0f;
    return static_cast<double>(static_cast<float>(Word(record + member.offset)) / divisor);
}

const char* MemberText(const ReportMember& member, const unsigned char* record) {
    const unsigned char* at = record + member.offset;
    switch (member.shown) {
        case Shown::UnitState: return Enumerated(Word(at), kUnitStates, 4);
        case Shown::Output: return Enumerated(*at, kOutputStates, 2);
        // Unlike an output, where a byte of 2 is 无效值, an alarm byte of 2 still reads as 告警.
        case Shown::Alarm: return kAlarmStates[*at != 0 ? 1 : 0];
        default: return "";
    }
}

void BuildStatusReport(const OrvoFreshAir_Data_t& record, Json::Value& report) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (const ReportMember& member : kReportMembers) {
        const unsigned char* at = bytes + member.offset;
        // Indexing by key adds the member when it is absent, so the first build and later ones
        // take the same path, and members under other keys are left alone.
        Json::Value& slot = report[member.key];
        switch (member.shown) {
            case Shown::Tenths:
            case Shown::Hundredths: slot = MemberNumber(member, bytes); break;
            case Shown::UnitState:
            case Shown::Output: slot = MemberText(member, bytes); break;
            case Shown::Alarm:
                slot = MemberText(member, bytes);
                // Despite its name, AlertArray is an object: each alarm label maps to true or
                // false.
                report["AlertArray"][member.key] = *at != 0;
                break;
            case Shown::Stamp: slot = StampText(at).text; break;
        }
    }
}

namespace {

// The report as the writer lays it out: an object's keys in the order of
// their bytes (so "AlertArray" first), each key and each member text quoted
// once, by the writer itself, as it quotes them (non-ASCII as \u escapes).
struct WrittenMember {
    // Points into the constexpr table, so it stays valid while the vectors are copied and sorted.
    const ReportMember* member;
    std::string key;  // quoted
};

struct ReportLayout {
    std::vector<WrittenMember> members, alarms;
    std::vector<std::pair<const char*, std::string>> texts;  // every member text, quoted

    const std::string& Quoted(const char* text) const {
        for (const auto& [plain, quoted] : texts)
            if (plain == text || std::strcmp(plain, text) == 0) return quoted;
        return texts.front().second;  // not reached: every text is one of the table's
    }
};

// Sorts on the plain key, not the quoted one. strcmp compares bytes as unsigned, which puts the
// UTF-8 labels after any ASCII key.
std::vector<WrittenMember> InKeyOrder(std::vector<WrittenMember> members) {
    std::sort(members.begin(), members.end(), [](const WrittenMember& a, const WrittenMember& b) {
        return std::strcmp(a.member->key, b.member->key) < 0;
    });
    return members;
}

ReportLayout MakeLayout() {
    ReportLayout layout;
    std::vector<WrittenMember> members, alarms;
    for (const ReportMember& member : kReportMembers) {
        members.push_back({&member, Json::valueToQuotedString(member.key)});
        if (member.shown == Shown::Alarm) alarms.push_back(members.back());
    }
    layout.members = InKeyOrder(members);
    layout.alarms = InKeyOrder(alarms);
    // Any text MemberText can return for a state, output or alarm has to be listed here; one left
    // out would be written as the first entry, 无效值.
    std::vector<const char*> texts = {kInvalid};
    texts.insert(texts.end(), std::begin(kAlarmStates), std::end(kAlarmStates));
    texts.insert(texts.end(), std::begin(kUnitStates), std::end(kUnitStates));
    texts.insert(texts.end(), std::begin(kOutputStates), std::end(kOutputStates));
    for (const char* text : texts) layout.texts.emplace_back(text, Json::valueToQuotedString(text));
    return layout;
}

// A number as the writer writes a double: 17 significant digits, and a
// point kept where the digits have none. Written apart from the host's
// locale: a host under a locale with a decimal comma still gets JSON.
void AppendNumber(std::string& text, double value) {
    char digits[32];
    const std::to_chars_result written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 17);
    const std::size_t size = static_cast<std::size_t>(written.ptr - digits);
    text.append(digits, size);
    // A reading of 200 tenths yields the digits 20 and is completed to 20.0, while 21.5 already
    // has its point.
    if (std::find_if(digits, written.ptr, [](char c) { return c == '.' || c == 'e'; }) == written.ptr) text += ".0";
}

void AppendMember(std::string& text, const ReportLayout& layout, const WrittenMember& written,
                  const unsigned char* bytes) {
    const ReportMember& member = *written.member;
    text += written.key;
    text += ':';
    switch (member.shown) {
        case Shown::Tenths:
        case Shown::Hundredths: AppendNumber(text, MemberNumber(member, bytes)); break;
        case Shown::UnitState:
        case Shown::Output:
        case Shown::Alarm: text += layout.Quoted(MemberText(member, bytes)); break;
        case Shown::Stamp:
            text += '"';
            // The stamp holds just digits, separators and a space, so it needs no escaping and
            // bypasses the writer's quoting.
            text += StampText(bytes + member.offset).text;
            text += '"';
            break;
    }
}

}  // namespace

void WriteStatusReportText(const OrvoFreshAir_Data_t& record, std::string& text) {
    static const ReportLayout layout = MakeLayout();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    text.clear();
    // AlertArray can be written first, ahead of the sorted members, because each label starts with
    // a non-ASCII byte. A label sorting before it would break the match with the object's text.
    text += "{\"AlertArray\":{";
    for (const WrittenMember& alarm : layout.alarms) {
        if (&alarm != &layout.alarms.front()) text += ',';
        text += alarm.key;
        text += bytes[alarm.member->offset] != 0 ? ":true" : ":false";
    }
    text += '}';
    for (const WrittenMember& member : layout.members) {
        // The AlertArray member already stands in the text, so even the first member here needs a
        // comma.
        text += ',';
        AppendMember(text, layout, member, bytes);
    }
    // FastWriter ends its document with a newline, so this text does too.
    text += "}\n";
}
