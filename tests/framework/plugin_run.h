#pragma once

// The built plug-in run on a host framework. The same rows drive the
// plug-in built against the framework stand-in, on the stand-in, and the
// plug-in's own sources built a second time against the minimal framework,
// on that one. Each framework supplies the host's part below.
#include <cstdint>
#include <string>
#include <vector>

#include "sp_modbus.h"

// What the host saw of the device since it last asked, in order.
struct HostSeen {
    std::vector<std::string> calls;  // "refresh", requests, "open_port", "reset", "publish …", "save …"
    std::vector<std::vector<std::uint8_t>> published;
};

void AttachHost(TavoSPDevice& device);
HostSeen TakeHostSeen();
// The framework's own InitSetting answer, which the device must pass on.
bool BaseInitSettingAnswer();
