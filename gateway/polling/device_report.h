#pragma once

#include <string>
#include <vector>

#include "tavo_sp_device.h"

// The text of code 801: the device's status report as JSON, without its
// line end.
std::string ReportText(TavoSPDevice& device);
// The same into `text`, through `room` (the device's answer before its
// line end is cut), the room of both kept: no allocation once they are as
// large as a report. False, with `text` empty, when there is none.
bool ReportTextInto(TavoSPDevice& device, std::vector<char>& room, std::string& text);
// What the driver's value query says of its data's freshness.
std::string FreshnessText(const TavoSPDevice& device);
