#include "polling/rounds.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "iso_time.h"
#include "polling/exchange.h"
#include "polling/health_report.h"
#include "polling/round_clock.h"
#include "polling/round_outputs.h"
#include "polling/slow_rounds.h"
#include "polling/stop_signal.h"
#include "tool_log.h"

namespace {

using Clock = std::chrono::steady_clock;
using Alive = std::function<void(Clock::time_point)>;

// A line that stays down is said when its reopening first fails, then once
// every few minutes with how long it has been down, not at every try.
class LineOutage {
public:
    static constexpr std::chrono::minutes kRemindEvery{5};

    void Failed(const std::string& error, Clock::time_point now) {
        ++tries_;
        if (tries_ == 1) {
            since_ = said_ = now;
            Log(LogLevel::Warning, "%s; trying again at every round (said again every %d minutes while it lasts)",
                error.c_str(), static_cast<int>(kRemindEvery.count()));
            return;
        }
        if (now - said_ < kRemindEvery) return;
        said_ = now;
        Log(LogLevel::Warning, "%s; down for %s, %d tries so far", error.c_str(), Down(now).c_str(), tries_);
    }
    void Back(const std::string& connection, Clock::time_point now) {
        if (tries_ == 0) Log(LogLevel::Info, "%s: line open again", connection.c_str());
        else Log(LogLevel::Info, "%s: line open again after %s and %d tries", connection.c_str(), Down(now).c_str(),
                 tries_ + 1);
        tries_ = 0;
    }

private:
    std::string Down(Clock::time_point now) const {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - since_).count()) + " s";
    }
    int tries_ = 0;
    Clock::time_point since_{}, said_{};
};

// Polling for good outlives a line that goes away (a Modbus TCP gateway
// restarting, a USB adapter pulled and put back): the line is opened again
// before the next round, at the poll interval, for as long as it takes.
bool LineBack(ModbusLine& line, bool& lost, LineOutage& outage) {
    if (!lost) return true;
    std::string error;
    if (!line.Reopen(error)) {
        outage.Failed(error, Clock::now());
        return false;
    }
    outage.Back(line.connection(), Clock::now());
    lost = false;
    return true;
}

// The unit's round goes to its health; a change of state is said, and
// goes to the outputs with the round.
void JudgeHealth(UnitRound& done) {
    const auto now = Clock::now();
    done.change = done.unit->health.RoundDone(now, done.completed());
    if (done.change) done.change_epoch = SayChange(*done.unit, *done.change, now);
}

// One unit's part of a round. Nothing when the user stopped it: not a
// round that failed, and not counted.
std::optional<UnitRound> PollUnit(GatewayUnit& unit, ModbusLine& line, RoundCounts& counts, int round,
                                  const Alive& alive) {
    line.set_station(unit.station);
    const int published = unit.sink->publications();
    unit.device->RefreshStatus();
    const auto began = Clock::now();
    // Between requests the watchdog hears of the line's last activity: no
    // clock read of its own.
    const ExchangeResult result = RunExchange(*unit.modbus, line, [&] { alive(line.last_activity()); });
    const auto now = Clock::now();
    alive(now);
    if (result.kind == ExchangeResult::Stopped) return std::nullopt;
    ExchangeTallies& tally = unit.tallies;
    ++tally.exchanges;
    tally.seconds += std::chrono::duration<double>(now - began).count();
    if (result.kind == ExchangeResult::TimedOut) ++tally.timeouts;
    if (result.kind == ExchangeResult::Exception) ++tally.exceptions;
    if (result.kind == ExchangeResult::Mismatch || result.kind == ExchangeResult::OtherStation) ++tally.mismatches;
    ++counts.unit_rounds;
    if (result.kind == ExchangeResult::TimedOut) ++counts.timeouts;
    if (result.kind == ExchangeResult::Exception) ++counts.exceptions;
    UnitRound done;
    done.unit = &unit;
    done.round = round;
    if (unit.sink->publications() > published) {
        done.result = UnitRound::Result::Completed;
        ++counts.completed;
        ++tally.ok;
        unit.last_completed = EpochNow();
    } else {
        done.result = result.kind == ExchangeResult::LineLost ? UnitRound::Result::LineLost : UnitRound::Result::Failed;
        unit.last_failure = result.kind == ExchangeResult::Answered ? "the round did not complete" : result.cause();
        if (result.kind == ExchangeResult::Answered)
            Log(LogLevel::Warning, "%s %s: round %d did not complete", line.connection().c_str(),
                UnitLabel(unit).c_str(), round);
    }
    if (result.kind == ExchangeResult::LineLost) ++counts.losses;
    return done;
}

// The round's end, made afresh in the room of the last round's: no
// allocation a round.
RoundEnd& NewRound(RoundEnd& end, int round, std::vector<GatewayUnit>& units, const RoundCounts& counts,
                   const ModbusLine& line) {
    std::vector<UnitRound> room = std::move(end.units);
    room.clear();
    end = RoundEnd{};
    end.units = std::move(room);
    end.round = round;
    end.all_units = &units;
    end.counts = &counts;
    end.connection = &line.connection();
    end.units.reserve(units.size());
    return end;
}

// A round in which the lost line could not be opened again: every unit
// that was due failed it, and counts it as asked.
RoundEnd& RoundWithoutTheLine(RoundEnd& room, std::vector<GatewayUnit>& units, int round, RoundCounts& counts,
                              const ModbusLine& line,
                             Outputs& outputs) {
    const auto start = Clock::now();
    RoundEnd& end = NewRound(room, round, units, counts, line);
    end.line_lost = true;
    for (GatewayUnit& unit : units) {
        UnitRound done;
        done.unit = &unit;
        if (!unit.health.Due(start)) {
            done.result = UnitRound::Result::Skipped;
        } else {
            done.result = UnitRound::Result::LineLost;
            unit.last_failure = "line lost";
            ++counts.unit_rounds;
            JudgeHealth(done);
            outputs.UnitDone(done);
        }
        end.units.push_back(done);
    }
    end.now = Clock::now();
    end.seconds = std::chrono::duration<double>(end.now - start).count();
    return end;
}

}  // namespace

int RunRounds(const PollOptions& poll, std::vector<GatewayUnit>& units, ModbusLine& line, const std::vector<RoundSink*>& sinks, const Alive& alive) {
    Outputs outputs(sinks);
    RoundCounts counts;
    IdleLine idle{units, line};
    SlowRounds slow(poll.interval);
    bool lost = false;
    LineOutage outage;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(poll.interval));
    RoundClock pace(interval, Clock::now());
    RoundEnd last_end;
    while (!StopAsked() && !outputs.Ended() && (poll.rounds == 0 || counts.started < poll.rounds)) {
        const auto start = Clock::now();
        const bool was_lost = lost;
        if (!LineBack(line, lost, outage)) {
            RoundEnd& end = RoundWithoutTheLine(last_end, units, ++counts.started, counts, line, outputs);
            outputs.RoundEnded(end);
            WaitUntil(pace.Next(Clock::now(), start + std::chrono::milliseconds(100)), outputs, idle);
            continue;
        }
        if (was_lost)
            for (GatewayUnit& unit : units) unit.health.LineBack(start);
        const int round = ++counts.started;
        const int asked_before = counts.unit_rounds;
        bool going = true;
        RoundEnd& end = NewRound(last_end, round, units, counts, line);
        int asked = 0, completed = 0;
        for (std::size_t i = 0; going && i < units.size(); ++i) {
            GatewayUnit& unit = units[i];
            // An offline unit waits for its next try: its round costs the
            // line nothing, and the others keep their interval.
            if (!unit.health.Due(start)) {
                UnitRound skipped;
                skipped.unit = &unit;
                skipped.result = UnitRound::Result::Skipped;
                end.units.push_back(skipped);
                continue;
            }
            std::optional<UnitRound> done = PollUnit(unit, line, counts, round, alive);
            if (!done) {  // stopped by the user
                going = false;
                break;
            }
            JudgeHealth(*done);
            outputs.UnitDone(*done);
            end.units.push_back(*done);
            ++asked;
            completed += done->completed() ? 1 : 0;
            if (done->result == UnitRound::Result::LineLost) {
                lost = true;
                going = false;
            }
        }
        // A stop mid-round keeps the units already asked: their records
        // are whole.
        end.now = Clock::now();
        const double round_ms = std::chrono::duration<double, std::milli>(end.now - start).count();
        end.seconds = round_ms / 1000;
        if (asked > 0 && completed == asked) {
            counts.round_ms.Add(round_ms);
            slow.Round(round_ms);
        }
        outputs.RoundEnded(end);
        if (outputs.Ended()) break;
        if (!going && !lost) {  // stopped by the user
            if (counts.unit_rounds == asked_before) --counts.started;  // before any unit of it was asked
            break;
        }
        outputs.Idle(idle, Clock::now());  // once after each round, wait or no wait
        if (poll.rounds == 0 || counts.started < poll.rounds) WaitUntil(pace.Next(Clock::now()), outputs, idle);
    }
    outputs.Finished();
    const bool failed = outputs.Failed();
    const std::optional<StoreTally> tally = outputs.Stored();
    if (poll.rounds == 0 || (outputs.Ended() && !failed)) {
        const std::string stored = tally ? "; stored " + std::to_string(tally->stored) + " of " +
                                               std::to_string(tally->attempts)
                                         : "";
        Log(LogLevel::Info,
            "rounds started %d, completed %d of %d unit rounds%s; time-outs %d, exceptions %d; "
            "round time median %.0f ms, worst %.0f ms; line lost %d times",
            counts.started, counts.completed, counts.unit_rounds, stored.c_str(), counts.timeouts, counts.exceptions,
            counts.round_ms.Median(), counts.round_ms.Worst(), counts.losses);
        PrintHealthSummary(units, Clock::now());
    }
    if (failed) return 1;
    // A stop the user or the service manager asked for is a success,
    // whatever earlier rounds did; a run that ends by itself keeps its
    // rounds' status.
    if (outputs.Ended() || StopAsked()) return 0;
    const bool all_asked = poll.rounds == 0 || counts.started == poll.rounds;
    const bool every_unit = counts.unit_rounds == counts.started * static_cast<int>(units.size());
    const bool all_stored = !tally || tally->stored == tally->attempts;
    return counts.completed == counts.unit_rounds && every_unit && all_asked && all_stored ? 0 : 1;
}
