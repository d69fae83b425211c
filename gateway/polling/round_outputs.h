#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "polling/round_sink.h"
#include "polling/stop_signal.h"

// The outputs, told in the order they were composed; the end of the run
// in the reverse order, so that the last composed says goodbye first.
class Outputs {
public:
    using Clock = std::chrono::steady_clock;
    explicit Outputs(const std::vector<RoundSink*>& sinks) : sinks_(sinks) {}
    void UnitDone(const UnitRound& unit) {
        const auto now = Clock::now();
        for (RoundSink* sink : sinks_) sink->UnitDone(unit, now);
    }
    // Where the round's records are is asked first, then every output
    // hears the whole round: none depends on its place in the order.
    void RoundEnded(RoundEnd& round) {
        for (RoundSink* sink : sinks_)
            if (const std::optional<Storage> stored = sink->Store(round)) round.stored = stored;
        const RoundEnd& whole = round;
        for (RoundSink* sink : sinks_) sink->RoundEnded(whole);
    }
    bool Idle(IdleLine& line, Clock::time_point until) {
        bool worked = false;
        for (RoundSink* sink : sinks_) worked = sink->Idle(line, Clock::now(), until) || worked;
        return worked;
    }
    void WaitOn(IdleWait& wait) {
        const auto now = Clock::now();
        for (RoundSink* sink : sinks_) sink->WaitOn(wait, now);
    }
    void Finished() {
        for (auto sink = sinks_.rbegin(); sink != sinks_.rend(); ++sink) (*sink)->Finished();
    }
    bool Ended() const {
        for (const RoundSink* sink : sinks_)
            if (sink->Ended()) return true;
        return false;
    }
    std::optional<StoreTally> Stored() const {
        for (const RoundSink* sink : sinks_)
            if (const std::optional<StoreTally> tally = sink->Stored()) return tally;
        return std::nullopt;
    }
    bool Failed() const {
        for (const RoundSink* sink : sinks_)
            if (sink->Failed()) return true;
        return false;
    }

private:
    const std::vector<RoundSink*>& sinks_;
};

// The wait between rounds: the outputs do their short work (the watchdog,
// the commands that came in, the history's pruning), and the loop sleeps
// only when none had more to do: until the round is due, an output's next
// step, or an event it watches for.
inline void WaitUntil(std::chrono::steady_clock::time_point when, Outputs& outputs, IdleLine& line) {
    using Clock = std::chrono::steady_clock;
    for (auto now = Clock::now(); !StopAsked() && !outputs.Ended() && now < when; now = Clock::now()) {
        if (outputs.Idle(line, when)) continue;
        IdleWait wait(when);
        outputs.WaitOn(wait);
        if (StopAsked()) break;  // a signal between the check and the wait has woken it already
        wait.Sleep();
    }
}

