#include "rounds.h"

#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "exchange.h"
#include "health_report.h"
#include "history_commits.h"
#include "history_retention.h"
#include "live_feed.h"
#include "round_counts.h"
#include "stop_signal.h"
#include "tool_log.h"

namespace {

// The wait between rounds keeps the service's watchdog fed, runs what came
// in from the broker, and gives the history's pruning its steps while the
// next round is far enough off.
void WaitUntil(std::chrono::steady_clock::time_point when, ServiceLink& service, HistoryRetention* retention,
               const std::function<void()>& between_rounds) {
    for (auto now = std::chrono::steady_clock::now(); !StopAsked() && now < when;
         now = std::chrono::steady_clock::now()) {
        service.Alive(now);
        between_rounds();
        if (retention != nullptr && retention->Busy(now) && when - now > std::chrono::milliseconds(60)) {
            retention->Step(now, EpochNow());
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A line that stays down is said when its reopening first fails, then once
// every few minutes with how long it has been down, not at every try.
class LineOutage {
public:
    using Clock = std::chrono::steady_clock;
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
        outage.Failed(error, std::chrono::steady_clock::now());
        return false;
    }
    outage.Back(line.connection(), std::chrono::steady_clock::now());
    lost = false;
    return true;
}

// One unit's part of a round; false when the line is lost or the user
// stopped, and the round goes no further. `asked` when the unit's round
// counts (not cut short by a stop).
bool PollUnit(GatewayUnit& unit, ModbusLine& line, RoundCounts& counts, int round, bool& ok, bool& asked,
              bool& lost, ServiceLink& service) {
    line.set_station(unit.station);
    const int published = unit.sink->publications();
    unit.device->RefreshStatus();
    const auto began = std::chrono::steady_clock::now();
    const ExchangeResult result = RunExchange(*unit.modbus, line);
    const auto now = std::chrono::steady_clock::now();
    service.Alive(now);
    if (result.kind == ExchangeResult::Stopped) return false;  // not a round that failed: the user ended it
    asked = true;
    ExchangeTallies& tally = unit.tallies;
    ++tally.exchanges;
    tally.seconds += std::chrono::duration<double>(now - began).count();
    if (result.kind == ExchangeResult::TimedOut) ++tally.timeouts;
    if (result.kind == ExchangeResult::Exception) ++tally.exceptions;
    if (result.kind == ExchangeResult::Mismatch || result.kind == ExchangeResult::OtherStation) ++tally.mismatches;
    ++counts.unit_rounds;
    if (result.kind == ExchangeResult::TimedOut) ++counts.timeouts;
    if (result.kind == ExchangeResult::Exception) ++counts.exceptions;
    ok = unit.sink->publications() > published;
    if (ok) {
        ++counts.completed;
        ++tally.ok;
        unit.last_completed = EpochNow();
        service.UnitCompleted(now);
    }
    else unit.last_failure = result.kind == ExchangeResult::Answered ? "the round did not complete" : result.cause;
    if (!ok && result.kind == ExchangeResult::Answered)
        Log(LogLevel::Warning, "%s %s: round %d did not complete", line.connection().c_str(),
            UnitLabel(unit).c_str(), round);
    if (result.kind == ExchangeResult::LineLost) {
        ++counts.losses;
        lost = true;
        return false;
    }
    return true;
}

// The unit's round goes to its health; a change of state is said, and
// kept in the history with the round.
void JudgeHealth(GatewayUnit& unit, bool ok, HistoryStore* store) {
    const auto now = std::chrono::steady_clock::now();
    const auto change = unit.health.RoundDone(now, ok);
    if (!change) return;
    const StoredEvent event = NoteChange(unit, *change, now);
    if (store != nullptr) store->AddEvent(event);
}

// What became of one unit in a round.
struct UnitRound {
    GatewayUnit* unit;
    bool asked;  // false: offline, and its next try not yet due
    bool ok;
};

// A line whose rounds outlast --interval polls less often than asked, with
// no pause between rounds. Said once with the figure, and again whenever
// the round time has changed by more than twice since.
class SlowRounds {
public:
    explicit SlowRounds(double interval_s) : interval_ms_(interval_s * 1000) {}
    void Round(double ms) {
        if (ms <= interval_ms_ || interval_ms_ <= 0) return;
        if (said_ms_ > 0 && ms <= 2 * said_ms_ && ms >= said_ms_ / 2) return;
        said_ms_ = ms;
        Log(LogLevel::Warning,
                     "orvo-host: a round took %.0f ms, longer than --interval %.3g s: rounds follow each other "
                     "with no pause, every %.0f ms",
                     ms, interval_ms_ / 1000, ms);
    }

private:
    double interval_ms_;
    double said_ms_ = 0;
};

}  // namespace

namespace {

// A round in which the lost line could not be opened again: every unit
// that would have been asked failed it, and counts it as asked.
void RoundWithoutTheLine(std::vector<GatewayUnit>& units, const std::string& why, int round, RoundCounts& counts,
                         HistoryStore* store, HistoryCommits& commits, ReportOutput& output, MqttBridge* mqtt) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<UnitRound> done;
    for (GatewayUnit& unit : units) {
        const bool due = unit.health.Due(start);
        if (due) {
            unit.last_failure = why;
            ++counts.unit_rounds;
            JudgeHealth(unit, false, store);
        }
        done.push_back({&unit, due, false});
    }
    commits.AfterRound(std::chrono::steady_clock::now());
    for (const UnitRound& r : done) {
        if (r.asked) output.Round(*r.unit, round, false, std::nullopt);
        else output.Skipped(*r.unit, round);
        if (mqtt != nullptr) mqtt->UnitRound(*r.unit, false, "");
    }
}

}  // namespace

int RunRounds(const HostOptions& options, std::vector<GatewayUnit>& units, ModbusLine& line,
              HistoryStore* store, ReportOutput& output, RoundWatchers& watchers) {
    ServiceLink& service = watchers.service;
    MqttBridge* const mqtt = watchers.mqtt;
    RoundCounts counts;
    HistoryCommits commits(store, options.commit_interval, counts);
    SlowRounds slow(options.interval);
    std::optional<HistoryRetention> retention;
    if (store != nullptr && options.keep_days > 0) retention.emplace(*store, options.keep_days);
    HistoryRetention* const pruning = retention ? &*retention : nullptr;
    const std::function<void()> between_rounds = [&] {
        if (mqtt != nullptr) mqtt->Work(units, line);
        if (watchers.commands) watchers.commands();
    };
    bool lost = false;
    LineOutage outage;
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.interval));
    while (!StopAsked() && !output.gone() && (options.rounds == 0 || counts.started < options.rounds)) {
        const auto start = std::chrono::steady_clock::now();
        const bool was_lost = lost;
        if (!LineBack(line, lost, outage)) {
            RoundWithoutTheLine(units, "line lost", ++counts.started, counts, store, commits, output, mqtt);
            service.RoundDone(units, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (watchers.live != nullptr) watchers.live->Update(TakeSnapshot(units, counts, line.connection()));
            WaitUntil(start + std::max(interval, std::chrono::steady_clock::duration(std::chrono::milliseconds(100))),
                      service, nullptr, between_rounds);
            continue;
        }
        if (was_lost)
            for (GatewayUnit& unit : units) unit.health.LineBack(start);
        const int round = ++counts.started;
        const int asked_before = counts.unit_rounds;
        bool going = true;
        std::vector<UnitRound> done;
        int asked = 0, completed = 0;
        for (std::size_t i = 0; going && i < units.size(); ++i) {
            GatewayUnit& unit = units[i];
            // An offline unit waits for its next try: its round costs the
            // line nothing, and the others keep their interval.
            if (!unit.health.Due(start)) {
                done.push_back({&unit, false, false});
                continue;
            }
            bool ok = false, counted = false;
            going = PollUnit(unit, line, counts, round, ok, counted, lost, service);
            if (!counted) continue;
            JudgeHealth(unit, ok, store);
            done.push_back({&unit, true, ok});
            if (ok && store != nullptr) commits.Kept();
            ++asked;
            completed += ok ? 1 : 0;
        }
        // A stop mid-round keeps the units already asked: their records
        // are whole. "stored": in the history, or kept for its next commit.
        const bool stored = commits.AfterRound(std::chrono::steady_clock::now());
        const std::string time = mqtt != nullptr ? IsoTimeWithOffset(EpochNow()) : "";
        for (const UnitRound& r : done) {
            if (mqtt != nullptr) mqtt->UnitRound(*r.unit, r.asked && r.ok, time);
            if (!r.asked) {
                output.Skipped(*r.unit, round);
                continue;
            }
            if (store != nullptr && r.ok) ++counts.store_attempts;
            output.Round(*r.unit, round, r.ok, store != nullptr ? std::optional<bool>(r.ok && stored) : std::nullopt);
        }
        const double round_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (asked > 0 && completed == asked) {
            counts.round_ms.Add(round_ms);
            slow.Round(round_ms);
        }
        service.RoundDone(units, round_ms / 1000);
        if (watchers.live != nullptr) watchers.live->Update(TakeSnapshot(units, counts, line.connection()));
        if (output.gone()) break;
        if (!going && !lost) {  // stopped by the user
            if (counts.unit_rounds == asked_before) --counts.started;  // before any unit of it was asked
            break;
        }
        if (lost && options.rounds != 0) break;  // a finite run ends with its failure
        // One step at least after each round, so that a prune moves on even
        // with no wait between rounds.
        if (pruning != nullptr && pruning->Busy(std::chrono::steady_clock::now()))
            pruning->Step(std::chrono::steady_clock::now(), EpochNow());
        between_rounds();
        if (options.rounds == 0 || counts.started < options.rounds)
            WaitUntil(start + interval, service, pruning, between_rounds);
    }
    if (StopAsked()) service.Stopping();
    commits.Final();
    if (mqtt != nullptr) mqtt->Stop();
    if (options.rounds == 0 || (output.gone() && output.write_error().empty())) {
        const std::string stored = store == nullptr ? "" : "; stored " + std::to_string(counts.stored) + " of " +
                                                                std::to_string(counts.store_attempts);
        Log(LogLevel::Info,
                     "rounds started %d, completed %d of %d unit rounds%s; time-outs %d, exceptions %d; "
                     "round time median %.0f ms, worst %.0f ms; line lost %d times",
                     counts.started, counts.completed, counts.unit_rounds, stored.c_str(), counts.timeouts,
                     counts.exceptions, counts.round_ms.Median(), counts.round_ms.Worst(), counts.losses);
        PrintHealthSummary(units, std::chrono::steady_clock::now());
    }
    // A stop the user or the service manager asked for is a success,
    // whatever earlier rounds did; a run that ends by itself keeps its
    // rounds' status.
    if (!output.write_error().empty()) {
        Log(LogLevel::Error, "orvo-host: cannot write the report to standard output: %s",
            output.write_error().c_str());
        return 1;
    }
    if (output.gone() || StopAsked()) return 0;
    const bool all_asked = options.rounds == 0 || counts.started == options.rounds || StopAsked();
    const bool every_unit = counts.unit_rounds == counts.started * static_cast<int>(units.size()) || StopAsked();
    const bool all_stored = counts.stored == counts.store_attempts;
    return counts.completed == counts.unit_rounds && every_unit && all_asked && all_stored ? 0 : 1;
}
