#include "record_values.h"

#include <cstdio>
#include <cstring>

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

std::string RawValue(const std::vector<std::uint8_t>& record, const ReportMember& member) {
    if (record.size() != sizeof(OrvoFreshAir_Data_t)) return "";
    const std::uint8_t* at = record.data() + member.offset;
    char text[64];
    switch (member.shown) {
        case Shown::Tenths:
        case Shown::Hundredths:
        case Shown::UnitState: {
            std::uint16_t word;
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

std::string IsoStamp(const std::vector<std::uint8_t>& record, const ReportMember& member) {
    if (record.size() != sizeof(OrvoFreshAir_Data_t)) return "";
    ttime_t stamp;
    std::memcpy(&stamp, record.data() + member.offset, sizeof stamp);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", stamp.year, stamp.month,
                  stamp.day, stamp.hour, stamp.minute, stamp.second);
    return text;
}
