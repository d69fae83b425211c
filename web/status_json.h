#pragma once

#include <string>

#include "live_status.h"

// /api/units: the line, the fields with their labels in Chinese and
// English and their units, and each unit with its health, freshness, last
// round and values (the published state's keys and numbers).
std::string UnitsJson(const Snapshot& snapshot);
