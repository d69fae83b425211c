#pragma once

#include <json/value.h>

#include "orvo_freshair_data.h"

// Writes every member of the status report of `record` into `report`,
// replacing members in place, so the object keeps its address across builds.
void BuildStatusReport(const OrvoFreshAir_Data_t& record, Json::Value& report);
