#pragma once

#include <string>

#include "live_status.h"

// /metrics in Prometheus's text format, with no timestamps: each unit's
// health, its exchanges by result, their duration, its values as gauges,
// each alarm, the line's losses and the build.
std::string MetricsText(const Snapshot& snapshot, const std::string& version);
