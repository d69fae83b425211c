// The host's part on the framework stand-in: a recording transport and sink.
#include "plugin_run.h"
#include "recording_host.h"

namespace {

class RunHost : public RecordingHost {
public:
    void RoundStarted() override { Record("refresh", false); }
};

RunHost& Host() {
    static RunHost host;
    return host;
}

}  // namespace

void AttachHost(TavoSPDevice& device) { Host().Attach(dynamic_cast<SPModbus&>(device)); }

HostSeen TakeHostSeen() {
    HostSeen seen{Host().log, Host().published};
    Host().Clear();
    return seen;
}

bool BaseInitSettingAnswer() { return true; }
