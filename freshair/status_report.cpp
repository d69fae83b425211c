#include "status_report.h"

#include <cstring>
#include <sstream>

namespace {

enum class Shown { Tenths, Hundredths, UnitState, Output, Alarm, Stamp };

struct ReportMember {
    const char* key;
    std::size_t offset;  // into OrvoFreshAir_Data_t
    Shown shown;
};

#define AT(f) offsetof(OrvoFreshAir_Data_t, f)

// The report's members in the order they are built. Alarms also fill the
// member of the same key in "AlertArray".
const ReportMember kReportMembers[] = {
    /* label             field                        shown as */
    {"室内温度",         AT(indoor_temp),             Shown::Tenths},
    {"室内湿度",         AT(indoor_humi),             Shown::Tenths},
    {"新风温度",         AT(fresh_temp),              Shown::Tenths},
    {"混风温度",         AT(mixed_temp),              Shown::Tenths},
    {"总耗电能",         AT(energy_total),            Shown::Hundredths},
    {"温度设定",         AT(temp_set),                Shown::Tenths},
    {"湿度设定",         AT(humi_set),                Shown::Tenths},
    {"机组状态",         AT(unit_state),              Shown::UnitState},
    {"送风机",           AT(outputs) + 0,             Shown::Output},
    {"排风机",           AT(outputs) + 1,             Shown::Output},
    {"进水阀",           AT(outputs) + 2,             Shown::Output},
    {"排水阀",           AT(outputs) + 3,             Shown::Output},
    {"空调输出",         AT(outputs) + 4,             Shown::Output},
    {"加湿水泵",         AT(outputs) + 5,             Shown::Output},
    {"新风阀1",          AT(outputs) + 6,             Shown::Output},
    {"新风阀2",          AT(outputs) + 7,             Shown::Output},
    {"回风阀1",          AT(outputs) + 8,             Shown::Output},
    {"回风阀2",          AT(outputs) + 9,             Shown::Output},
    {"混风阀1",          AT(outputs) + 10,            Shown::Output},
    {"混风阀2",          AT(outputs) + 11,            Shown::Output},
    {"相序保护",         AT(phase_alarm),             Shown::Alarm},
    {"高水位保护",       AT(high_water_alarm),        Shown::Alarm},
    {"低水位保护",       AT(low_water_alarm),         Shown::Alarm},
    {"漏水保护",         AT(leak_alarm),              Shown::Alarm},
    {"超高水位保护",     AT(overflow_alarm),          Shown::Alarm},
    {"更新时间",         AT(stamp),                   Shown::Stamp},
};

#undef AT

const char* const kInvalid = "无效值";
const char* const kUnitStates[] = {"关机", "开机", "通风", "故障"};
const char* const kOutputStates[] = {"停止", "启动"};

std::uint16_t Word(const unsigned char* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Raw register value scaled in single precision, as the unit's panel shows it.
Json::Value Scaled(std::uint16_t raw, float divisor) {
    return Json::Value(static_cast<double>(static_cast<float>(raw) / divisor));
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

void BuildStatusReport(const OrvoFreshAir_Data_t& record, Json::Value& report) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (const ReportMember& member : kReportMembers) {
        const unsigned char* at = bytes + member.offset;
        Json::Value& slot = report[member.key];
        switch (member.shown) {
            case Shown::Tenths: slot = Scaled(Word(at), 10.0f); break;
            case Shown::Hundredths: slot = Scaled(Word(at), 100.0f); break;
            case Shown::UnitState: slot = Enumerated(Word(at), kUnitStates, 4); break;
            case Shown::Output: slot = Enumerated(*at, kOutputStates, 2); break;
            case Shown::Alarm:
                slot = *at != 0 ? "告警" : "正常";
                report["AlertArray"][member.key] = *at != 0;
                break;
            case Shown::Stamp: slot = StampText(at); break;
        }
    }
}
