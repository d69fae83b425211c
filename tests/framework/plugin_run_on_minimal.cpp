// The host's part on the minimal framework: what it noted itself.
#include "minimal_host_log.h"
#include "plugin_run.h"

void AttachHost(TavoSPDevice&) {}

HostSeen TakeHostSeen() {
    HostSeen seen{MinimalHost().calls, MinimalHost().published};
    MinimalHost() = {};
    return seen;
}

bool BaseInitSettingAnswer() { return false; }
