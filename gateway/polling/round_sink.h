#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "modbus_line.h"
#include "polling/loop_wake.h"
#include "polling/gateway_unit.h"
#include "polling/health.h"
#include "polling/round_counts.h"

// What one round did to one unit.
struct UnitRound {
    enum class Result {
        Completed,  // its whole chain answered: a record published
        Failed,     // asked, and the round did not complete (the cause in the unit's last_failure)
        Skipped,    // offline, its next try not yet due: not asked
        LineLost,   // the line went, or could not be opened again
    };
    GatewayUnit* unit = nullptr;
    int round = 0;
    Result result = Result::Failed;
    std::optional<HealthChange> change;  // its health changed with this round
    long long change_epoch = 0;          // when, for the record of the change

    bool asked() const { return result != Result::Skipped; }
    bool completed() const { return result == Result::Completed; }
};

// Where a completed round's records are, once the history has heard of the
// round: written by the commit that carried them, lost with a commit that
// failed, or kept for the next commit, whose outcome is not yet known.
enum class Storage { Stored, Lost, Kept };

// A whole round, as every output hears of it once its due units have been
// asked and the history (when there is one) has said whether the round's
// records are stored.
struct RoundEnd {
    int round = 0;
    std::vector<UnitRound> units;  // every unit of the line, in its order
    double seconds = 0;
    bool line_lost = false;        // the line could not be opened again for it
    std::optional<Storage> stored; // with a history
    std::chrono::steady_clock::time_point now;
    const std::vector<GatewayUnit>* all_units = nullptr;
    const RoundCounts* counts = nullptr;
    const std::string* connection = nullptr;  // the line, as its options name it
};

// What an output that stores the records did with them: of the completed
// unit rounds it was given, those whose record reached its file.
struct StoreTally {
    int attempts = 0;
    int stored = 0;
};

// The line between rounds, free for an output whose work needs it: the
// commands that came from the broker or the control socket.
struct IdleLine {
    std::vector<GatewayUnit>& units;
    ModbusLine& line;
};

// One output of the poll loop: the report, the history, the broker, the
// status page, the service manager, the control socket. A new output is a
// class of its own and one line where the loop's outputs are composed.
class RoundSink {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~RoundSink() = default;

    // A unit's part of a round is over; the next unit is asked after it.
    virtual void UnitDone(const UnitRound& /*unit*/, Clock::time_point /*now*/) {}
    // The round is over, before any output hears of it: the one that
    // stores the round's records (the history) commits them now and says
    // where they are; nothing for the others.
    virtual std::optional<Storage> Store(const RoundEnd& /*round*/) { return std::nullopt; }
    // The round is over, its storage known: every output hears the same
    // round, in whatever order they were composed.
    virtual void RoundEnded(const RoundEnd& round) = 0;
    // The loop waits for the next round, due at `until`: short work only.
    // True when it did some, and would do more at once.
    virtual bool Idle(IdleLine& /*line*/, Clock::time_point /*now*/, Clock::time_point /*until*/) { return false; }
    // What the loop's wait must watch for it after its short work: its
    // sockets, and when its next step is due. Another thread's event
    // wakes the wait through WakeTheLoop(). Nothing: it waits for rounds.
    virtual void WaitOn(IdleWait& /*wait*/, Clock::time_point /*now*/) {}
    // The run ends: what is kept is written, goodbyes are said.
    virtual void Finished() {}

    // Its reader has gone (the report's pipe closed): the run ends.
    virtual bool Ended() const { return false; }
    // It could not do its work (said on standard error): the run exits 1.
    virtual bool Failed() const { return false; }
    // It stores the records (the history): what it stored of them, for the
    // summary and the exit status.
    virtual std::optional<StoreTally> Stored() const { return std::nullopt; }
};

// An output owned elsewhere, among the loop's: one that must outlive the
// loop (the page's commands, which the status server's threads reach).
class RoundSinkRef : public RoundSink {
public:
    explicit RoundSinkRef(RoundSink& sink) : sink_(sink) {}
    void UnitDone(const UnitRound& unit, Clock::time_point now) override { sink_.UnitDone(unit, now); }
    std::optional<Storage> Store(const RoundEnd& round) override { return sink_.Store(round); }
    void RoundEnded(const RoundEnd& round) override { sink_.RoundEnded(round); }
    bool Idle(IdleLine& line, Clock::time_point now, Clock::time_point until) override {
        return sink_.Idle(line, now, until);
    }
    void WaitOn(IdleWait& wait, Clock::time_point now) override { sink_.WaitOn(wait, now); }
    void Finished() override { sink_.Finished(); }
    bool Ended() const override { return sink_.Ended(); }
    bool Failed() const override { return sink_.Failed(); }
    std::optional<StoreTally> Stored() const override { return sink_.Stored(); }

private:
    RoundSink& sink_;
};
