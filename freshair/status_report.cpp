#include "status_report.h"

#include <cstring>
#include <sstream>

#include "report_members.h"

namespace {

const char* const kInvalid = "无效值";
const char* const kUnitStates[] = {"关机", "开机", "通风", "故障"};
const char* const kOutputStates[] = {"停止", "启动"};

std::uint16_t Word(const unsigned char* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

const char* Enumerated(unsigned value, const char* const* texts, unsigned count) {
    return value < count ? texts[value] : kInvalid;
}

std::string StampText(const unsigned char* at) {
    ttime_t stamp;
    std::memcpy(&stamp, at, sizeof stamp);
    std::stringstream text;
    text << static_cast<int>(stamp.year) << "-" << static_cast<int>(stamp.month) << "-"
         << static_cast<int>(stamp.day) << " " << static_cast<int>(stamp.hour) << ":"
         << static_cast<int>(stamp.minute) << ":" << static_cast<int>(stamp.second);
    return text.str();
}

}  // namespace

double MemberNumber(const ReportMember& member, const unsigned char* record) {
    const float divisor = member.shown == Shown::Hundredths ? 100.0f : 10.0f;
    return static_cast<double>(static_cast<float>(Word(record + member.offset)) / divisor);
}

const char* MemberText(const ReportMember& member, const unsigned char* record) {
    const unsigned char* at = record + member.offset;
    switch (member.shown) {
        case Shown::UnitState: return Enumerated(Word(at), kUnitStates, 4);
        case Shown::Output: return Enumerated(*at, kOutputStates, 2);
        case Shown::Alarm: return *at != 0 ? "告警" : "正常";
        default: return "";
    }
}

void BuildStatusReport(const OrvoFreshAir_Data_t& record, Json::Value& report) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (const ReportMember& member : kReportMembers) {
        const unsigned char* at = bytes + member.offset;
        Json::Value& slot = report[member.key];
        switch (member.shown) {
            case Shown::Tenths:
            case Shown::Hundredths: slot = MemberNumber(member, bytes); break;
            case Shown::UnitState:
            case Shown::Output: slot = MemberText(member, bytes); break;
            case Shown::Alarm:
                slot = MemberText(member, bytes);
                report["AlertArray"][member.key] = *at != 0;
                break;
            case Shown::Stamp: slot = StampText(at); break;
        }
    }
}
