#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "report_members.h"

// A report member's value as a person reads it, from the report the driver
// built: 23.5, 43.21, 开机, 告警.
std::string ShownValue(const Json::Value& report, const ReportMember& member);

// The member's field as the record holds it: a register's value, a coil's
// 0 or 1, the stamp's seven bytes in hex. Empty for a record of the wrong
// size.
std::string RawValue(const std::vector<std::uint8_t>& record, const ReportMember& member);

// A member's raw field and its shown value, appended to `out` straight
// from a 44-byte record, with no report built: the same texts as RawValue,
// and as ShownValue of the report the driver builds (the stamp as
// IsoStamp).
void AppendRaw(std::string& out, const std::uint8_t* record, const ReportMember& member);
void AppendShown(std::string& out, const std::uint8_t* record, const ReportMember& member);
// `value` in decimal, appended.
void AppendDecimal(std::string& out, long long value);
// `text` as a JSON string, appended, as jsoncpp writes it with its UTF-8
// kept: as it stands when it holds nothing to escape, through jsoncpp
// otherwise.
void AppendJsonString(std::string& out, const std::string& text);

// The record's stamp as ISO 8601 with every field padded:
// 2026-12-18T14:09:22 (the report's own text is the driver's, unpadded).
std::string IsoStamp(const std::vector<std::uint8_t>& record, const ReportMember& member);
