#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <json/value.h>

// Prints a status report for people: each member with its label, its value
// and the raw value from the published record, then what the value query
// says about the freshness of the data.
void PrintReportTable(std::FILE* out, const Json::Value& report,
                      const std::vector<std::uint8_t>& record, const std::string& freshness);
