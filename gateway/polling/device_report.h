#pragma once

#include <string>

#include "tavo_sp_device.h"

// The text of code 801: the device's status report as JSON, without its
// line end.
std::string ReportText(TavoSPDevice& device);
// What the driver's value query says of its data's freshness.
std::string FreshnessText(const TavoSPDevice& device);
