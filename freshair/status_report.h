#pragma once

#include <string>

#include <json/value.h>

#include "orvo_freshair_data.h"
#include "report_members.h"

// Writes every member of the status report of `record` into `report`,
// replacing members in place, so the object keeps its address across builds.
void BuildStatusReport(const OrvoFreshAir_Data_t& record, Json::Value& report);

// The writer's text (Json::FastWriter's bytes) of the report
// BuildStatusReport makes of `record`, written straight from the record
// into `text`, its room kept: no object built, and no allocation once the
// room is there.
void WriteStatusReportText(const OrvoFreshAir_Data_t& record, std::string& text);

// The value a member shown as Tenths or Hundredths gives for its field of
// `record`: the register scaled in single precision, as the unit's panel
// shows it.
double MemberNumber(const ReportMember& member, const unsigned char* record);

// The text a member shown as UnitState, Output or Alarm gives for its field
// of `record` (a 44-byte record): 开机, 启动, 告警, or 无效值 out of range.
const char* MemberText(const ReportMember& member, const unsigned char* record);
