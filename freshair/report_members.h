#pragma once

#include <cstddef>

#include "orvo_freshair_data.h"

// The members of the status report: their labels (the keys), the record
// field each shows, and how. A table in the unit's own terms, walked by the
// report build and by tools that show a report with its raw values.

// How a member shows its record field.
enum class Shown { Tenths, Hundredths, UnitState, Output, Alarm, Stamp };

struct ReportMember {
    const char* key;
    std::size_t offset;  // into OrvoFreshAir_Data_t
    Shown shown;
};

#define AT(f) offsetof(OrvoFreshAir_Data_t, f)

// The report's members in the order they are built. Alarms also fill the
// member of the same key in "AlertArray".
inline constexpr ReportMember kReportMembers[] = {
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
