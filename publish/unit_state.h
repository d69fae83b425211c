#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

// A unit's published state after a completed round, as JSON: every field
// of `record` under its ASCII key in engineering units (23.5 for 235
// tenths; true or false for a fan, a damper or an alarm; the unit state by
// name, with its register value as unit_state_code), `time` (the round's),
// `record_time` (the record's own stamp) and the driver's 801 report text
// as it is, under `report`. Empty for a record of the wrong size.
std::string UnitStateJson(const std::vector<std::uint8_t>& record, const std::string& time,
                          const std::string& report_text);
// The same into `json`, its room kept: a state each round costs no
// allocation.
void WriteUnitStateJson(const std::vector<std::uint8_t>& record, const std::string& time,
                        const std::string& report_text, std::string& json);

// The same fields and record_time as values, for a document that holds the
// state among other things (the status page's units); null for a record of
// the wrong size. A whole number is an integer, as the text gives it.
Json::Value UnitStateValues(const std::vector<std::uint8_t>& record);
