#pragma once

#include <json/value.h>

#include "control_socket.h"
#include "host_options.h"
#include "round_sink.h"

// A technician's commands as part of the loop's wait: those that came to
// the control socket run on the free line.
class CommandSink : public RoundSink {
public:
    CommandSink(ControlSocket& socket, const HostOptions& options, const Json::Value& settings)
        : socket_(socket), options_(options), settings_(settings) {}
    void RoundEnded(RoundEnd&) override {}
    bool Idle(IdleLine& line, Clock::time_point, Clock::time_point) override {
        socket_.Work(line.units, line.line, options_, settings_);
        return false;
    }

private:
    ControlSocket& socket_;
    const HostOptions& options_;
    const Json::Value& settings_;
};
