#pragma once

#include "outputs/service/service_link.h"
#include "polling/round_sink.h"
#include "polling/stop_signal.h"

// The service manager as an output of the rounds: the status line after
// every round, a completed round for the watchdog's gate, the watchdog fed
// while the loop waits, and the stop. (Between exchanges the loop feeds the
// watchdog through its own hook.)
class ServiceSink : public RoundSink {
public:
    explicit ServiceSink(ServiceLink& service) : service_(service) {}

    void UnitDone(const UnitRound& unit, Clock::time_point now) override {
        if (unit.completed()) service_.UnitCompleted(now);
    }
    void RoundEnded(const RoundEnd& round) override { service_.RoundDone(*round.all_units, round.seconds); }
    bool Idle(IdleLine&, Clock::time_point now, Clock::time_point) override {
        service_.Alive(now);
        return false;
    }
    void WaitOn(IdleWait& wait, Clock::time_point now) override {
        if (const auto feed = service_.NextFeed(now)) wait.By(*feed);
    }
    void Finished() override {
        if (StopAsked()) service_.Stopping();
    }

private:
    ServiceLink& service_;
};
