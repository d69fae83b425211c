#pragma once

#include "commands/command_service.h"
#include "inputs/control_socket/control_socket.h"
#include "polling/round_sink.h"

// A technician's commands as part of the loop's wait: those that came to
// the control socket run on the free line.
class CommandSink : public RoundSink {
public:
    CommandSink(ControlSocket& socket, const CommandService& service) : socket_(socket), service_(service) {}
    void RoundEnded(const RoundEnd&) override {}
    bool Idle(IdleLine& line, Clock::time_point, Clock::time_point) override {
        return socket_.Work(line.units, line.line, service_);
    }
    void WaitOn(IdleWait& wait, Clock::time_point) override { socket_.WaitOn(wait); }

private:
    ControlSocket& socket_;
    const CommandService& service_;
};
