#pragma once

#include <string>
#include <vector>

#include "outputs/service/service_link.h"
#include "polling/round_sink.h"

// The service manager's reload (SIGHUP, which the unit's ExecReload sends)
// as an output of the rounds. Between rounds the configuration is read
// again from the command line the service was started with. A file that no
// longer reads keeps the running configuration, and its file and line are
// said. One that reads ends the run as a stop would (the history's kept
// records written, the outputs closed), and orvo-host starts again with it
// in the same process.
class ReloadSink : public RoundSink {
public:
    ReloadSink(std::vector<std::string> argv, ServiceLink& service) : argv_(std::move(argv)), service_(service) {}

    void RoundEnded(const RoundEnd&) override {}
    bool Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) override;
    bool Ended() const override { return ready_; }

private:
    std::vector<std::string> argv_;
    ServiceLink& service_;
    bool ready_ = false;
};
